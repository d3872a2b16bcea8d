// The desktop portal's global shortcuts, against a fake portal on a private session bus (these
// tests run under dbus-run-session with the other DBus* tests): a portal that answers at once,
// one that answers late, one that never answers, one that declines or fails a session or a
// binding or binds none of it, one that goes away and one that takes the name after it, the
// sessions left open, and sessions without global shortcuts.

#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Nimbrel/Settings/GeneralSettingsView.h"
#include "Nimbrel/Settings/ShortcutRecorderButton.h"
#include "Platform/Desktop/HotKeys/PortalSystemHotKeys.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/FakeGlobalShortcutsPortal.h"
#include "tests/App/Settings/SettingsTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::bindingOn;
using test::deliverSignalsFrom;
using test::FakeGlobalShortcutsPortal;
using test::registerShortcutTypes;
using test::ServedPortal;
using test::serveUntil;

// How long a test waits for the portal's answers before it says what did not come: generous, as
// the portal answers within milliseconds even on a busy machine.
constexpr int answerBound = 30'000;

// Control+Option+K (the K key is virtual key code 40).
constexpr std::uint32_t keyK = 40;
constexpr std::uint32_t controlOption = HotKeyModifier::control | HotKeyModifier::option;
const GlobalShortcut controlOptionK = *GlobalShortcut::make(
    40, GlobalShortcut::Modifiers::control | GlobalShortcut::Modifiers::option);

class DBusPortalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        registerShortcutTypes();
    }
    void TearDown() override {
        hotKey.reset();
        hotKeys.reset();
        served.reset();
    }

    // Serves the portal, then makes the hot keys over the session bus while the bus is stopped:
    // the start must wait for nothing.
    void start() {
        ASSERT_TRUE(served->serve());
        EXPECT_TRUE(test::runsWhileTheBusIsStopped(QDBusConnection::sessionBus(), [this] {
            hotKeys = PortalSystemHotKeys::create(QDBusConnection::sessionBus());
        })) << "the start";
        ASSERT_NE(hotKeys, nullptr);
        hotKeys->setAvailabilityHandler([this] { ++availabilityChanges; });
    }

    std::unique_ptr<ServedPortal> served = std::make_unique<ServedPortal>();
    std::unique_ptr<PortalSystemHotKeys> hotKeys;
    std::unique_ptr<GlobalHotKey> hotKey;
    int availabilityChanges = 0;
};

TEST_F(DBusPortalHotKeysTest, TriggersAreOfferedAsDesktopKeyCombinations) {
    EXPECT_EQ(PortalSystemHotKeys::preferredTrigger(keyK, controlOption), u"CTRL+ALT+k"_qs);
    EXPECT_EQ(
        PortalSystemHotKeys::preferredTrigger(49, HotKeyModifier::command | HotKeyModifier::shift),
        u"SHIFT+LOGO+space"_qs);
    EXPECT_EQ(PortalSystemHotKeys::preferredTrigger(56, HotKeyModifier::control), std::nullopt)
        << "a modifier key has no trigger of its own";
    EXPECT_EQ(PortalSystemHotKeys::shortcutId(GlobalHotKey::hotKeyId), u"NBHK-1"_qs);
}

TEST_F(DBusPortalHotKeysTest, AWorkingPortalBindsTheShortcutAndItsPressesReachTheHotKey) {
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });
    hotKey->setShortcut(controlOptionK);
    ASSERT_TRUE(hotKey->isRegistered());

    serveUntil([&] { return served->portal->bound().size() == 1; });
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_EQ(availabilityChanges, 0) << "the hot key took the handler over";
    EXPECT_EQ(served->portal->calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)}));
    const QString sessionPath = served->portal->sessionPath(1);
    ASSERT_EQ(served->portal->bound().size(), 1);
    EXPECT_EQ(served->portal->bound()[0].id, u"NBHK-1"_qs);
    EXPECT_EQ(served->portal->bound()[0].properties.value(u"preferred_trigger"_qs).toString(),
              u"CTRL+ALT+k"_qs);

    // The portal's signals arrive in the order sent: the binding's Response, then the press.
    served->portal->activate(sessionPath, u"NBHK-1"_qs);
    serveUntil([&] { return presses > 0; });
    EXPECT_EQ(presses, 1);

    // Another session's or another shortcut's activation is not ours, nor is the signal from a
    // client that is not the portal.
    served->portal->activate(u"/org/freedesktop/portal/desktop/session/1_1/other"_qs, u"NBHK-1"_qs);
    served->portal->activate(sessionPath, u"NBHK-2"_qs);
    {
        QDBusConnection impostor = test::serviceConnection(u"impostor"_qs);
        FakeGlobalShortcutsPortal::activate(impostor, sessionPath, u"NBHK-1"_qs);
        deliverSignalsFrom(impostor);
        QDBusConnection::disconnectFromBus(u"impostor"_qs);
    }
    served->deliverSignals();
    EXPECT_EQ(presses, 1);

    // Cleared: the session is closed and nothing fires any more.
    hotKey->setShortcut(std::nullopt);
    served->portal->activate(sessionPath, u"NBHK-1"_qs);
    served->deliverSignals();
    EXPECT_EQ(presses, 1);
    serveUntil([&] { return served->portal->openSessions().empty(); }, answerBound);
    EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{});
    EXPECT_EQ(served->portal->sessionCount(), 1u);
}

TEST_F(DBusPortalHotKeysTest, APortalThatAnswersLateBindsTheShortcutWhenItAnswers) {
    served->portal->holdsVersionQuestion = true;
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });

    EXPECT_TRUE(test::runsWhileTheBusIsStopped(QDBusConnection::sessionBus(), [this] {
        hotKey->setShortcut(controlOptionK);
    })) << "the registration";
    // Accepted at once, to be bound when the portal has answered.
    EXPECT_TRUE(hotKey->isRegistered());
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::checking);

    serveUntil([&] { return served->portal->heldQuestions() == 1; });
    ASSERT_EQ(served->portal->heldQuestions(), 1u);
    QSignalSpy changes(hotKey.get(), &GlobalHotKey::availabilityChanged);
    EXPECT_EQ(served->portal->calls(), std::vector<QString>{u"Get version"_qs})
        << "nothing is bound before the portal has said it can";

    served->portal->release();
    serveUntil([&] { return served->portal->bound().size() == 1; });
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_EQ(changes.count(), 1);
    QCoreApplication::processEvents();
    served->portal->activate(served->portal->sessionPath(1), u"NBHK-1"_qs);
    serveUntil([&] { return presses > 0; });
    EXPECT_EQ(presses, 1);
}

TEST_F(DBusPortalHotKeysTest, APortalThatNeverAnswersBlocksNothing) {
    served->portal->holdsVersionQuestion = true;
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);

    EXPECT_TRUE(test::runsWhileTheBusIsStopped(QDBusConnection::sessionBus(), [this] {
        hotKey->setShortcut(controlOptionK);
        hotKey->suspend();
        hotKey->resume();
    }));
    EXPECT_TRUE(hotKey->isRegistered());
    EXPECT_EQ(hotKey->shortcut(), controlOptionK);

    // The portal has the question and keeps it: still no answer, nothing bound.
    serveUntil([&] { return served->portal->heldQuestions() == 1; });
    EXPECT_EQ(served->portal->heldQuestions(), 1u);
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::checking);
    EXPECT_EQ(served->portal->calls(), std::vector<QString>{u"Get version"_qs});
}

// A session or a binding that the portal declines or fails.
struct RefusalCase {
    const char* name;
    uint createResponse;
    uint bindResponse;
    // Expected:
    HotKeyAvailability availability;
    // The log's sentence, which is also the reason.
    const char16_t* logged;
    // The portal's calls up to its refusal.
    std::vector<QString> calls;
    // The session of the new attempt: the first, or the second after a session that was opened
    // and closed.
    std::size_t retrySession;
    FakeGlobalShortcutsPortal::BoundList boundList = FakeGlobalShortcutsPortal::BoundList::asked;
};

class DBusRefusedShortcutTest : public DBusPortalHotKeysTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DBusRefusedShortcutTest, IsKeptWithTheReasonAndTheNextRegistrationAsksAgain) {
    const RefusalCase& c = GetParam();
    served->portal->createResponse = c.createResponse;
    served->portal->bindResponse = c.bindResponse;
    served->portal->boundList = c.boundList;
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });
    QSignalSpy changes(hotKey.get(), &GlobalHotKey::availabilityChanged);
    LogCapture log;

    hotKey->setShortcut(controlOptionK);
    serveUntil([&] { return hotKey->availability() == c.availability; }, answerBound);
    ASSERT_EQ(hotKey->availability(), c.availability)
        << "the portal's refusal did not arrive; its calls: " << served->portal->calls().size();
    EXPECT_EQ(changes.count(), 2) << "available once the portal answered, then refused";
    EXPECT_EQ(served->portal->calls(), c.calls);
    EXPECT_EQ(hotKeys->unavailableReason(), QString::fromUtf16(c.logged));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::error);
    EXPECT_EQ(log.entries()[0].message, QString::fromUtf16(c.logged));
    // Kept, for a new attempt, but nothing fires.
    EXPECT_TRUE(hotKey->isRegistered());
    EXPECT_EQ(hotKey->shortcut(), controlOptionK);
    served->portal->activate(c.retrySession > 1
                                 ? served->portal->sessionPath(1)
                                 : u"/org/freedesktop/portal/desktop/session/1_1/none"_qs,
                             u"NBHK-1"_qs);
    served->deliverSignals();
    EXPECT_EQ(presses, 0);

    // The portal works again, and the user opens the recorder and leaves it (the hot key pauses
    // and resumes): the shortcut is registered once more, which asks the portal again.
    served->portal->createResponse = 0;
    served->portal->bindResponse = 0;
    served->portal->boundList = FakeGlobalShortcutsPortal::BoundList::asked;
    hotKey->suspend();
    hotKey->resume();
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available)
        << "nothing is known against the new attempt";
    EXPECT_EQ(hotKeys->unavailableReason(), QString());
    std::vector<QString> calls = c.calls;
    calls.push_back(u"CreateSession"_qs);
    calls.push_back(bindingOn(c.retrySession));
    serveUntil([&] { return served->portal->calls().size() == calls.size(); }, answerBound);
    ASSERT_EQ(served->portal->calls(), calls) << "the new attempt did not reach the portal";
    served->deliverSignals();
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(log.entries().size(), 1u) << "the new attempt succeeded";
    served->portal->activate(served->portal->sessionPath(c.retrySession), u"NBHK-1"_qs);
    serveUntil([&] { return presses > 0; }, answerBound);
    EXPECT_EQ(presses, 1) << "the press after the new binding did not arrive";
    // The refused session was closed: one session is open, the new attempt's.
    EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{c.retrySession});
}

const std::vector<QString> sessionCalls{u"Get version"_qs, u"CreateSession"_qs};
const std::vector<QString> bindingCalls{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)};

INSTANTIATE_TEST_SUITE_P(
    DBusRefusals, DBusRefusedShortcutTest,
    ::testing::Values(
        RefusalCase{"SessionDeclined", 1, 0, HotKeyAvailability::declined,
                    u"Opening a global shortcuts session with the desktop portal failed: the user "
                    u"cancelled it (response 1)",
                    sessionCalls, 1},
        RefusalCase{"SessionFailed", 2, 0, HotKeyAvailability::failed,
                    u"Opening a global shortcuts session with the desktop portal failed: the "
                    u"portal ended it (response 2)",
                    sessionCalls, 1},
        RefusalCase{"SessionCallError", FakeGlobalShortcutsPortal::callError, 0,
                    HotKeyAvailability::failed,
                    u"Opening a global shortcuts session with the desktop portal failed: the call "
                    u"failed: The shortcut backend is gone",
                    sessionCalls, 1},
        RefusalCase{"BindingDeclined", 0, 1, HotKeyAvailability::declined,
                    u"Binding the global shortcut with the desktop portal failed: the user "
                    u"cancelled it (response 1)",
                    bindingCalls, 2},
        RefusalCase{"BindingFailed", 0, 2, HotKeyAvailability::failed,
                    u"Binding the global shortcut with the desktop portal failed: the portal "
                    u"ended it (response 2)",
                    bindingCalls, 2},
        RefusalCase{"BindingCallError", 0, FakeGlobalShortcutsPortal::callError,
                    HotKeyAvailability::failed,
                    u"Binding the global shortcut with the desktop portal failed: the call failed: "
                    u"The shortcut backend is gone",
                    bindingCalls, 2},
        // A portal that answers that it succeeded, having bound none of it.
        RefusalCase{"BindingListsNoShortcut", 0, 0, HotKeyAvailability::failed,
                    u"Binding the global shortcut with the desktop portal failed: the portal bound "
                    u"none of it",
                    bindingCalls, 2, FakeGlobalShortcutsPortal::BoundList::empty},
        RefusalCase{"BindingListsNothing", 0, 0, HotKeyAvailability::failed,
                    u"Binding the global shortcut with the desktop portal failed: the portal bound "
                    u"none of it",
                    bindingCalls, 2, FakeGlobalShortcutsPortal::BoundList::missing}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(DBusPortalHotKeysTest, AKeyWithoutANameIsRefusedAtOnce) {
    start();
    const auto registered =
        hotKeys->registerHotKey(56, HotKeyModifier::control, GlobalHotKey::hotKeyId);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().status, HotKeyStatus::noSuchKey);
    serveUntil([&] { return hotKeys->availability() != HotKeyAvailability::checking; });
    EXPECT_EQ(served->portal->calls(), std::vector<QString>{u"Get version"_qs});
}

// Whether the shortcut presses of `portal`'s session `session` reach the hot key: sends one and
// waits for it, or, from a sender that should be ignored, sends one and sees that nothing came.
bool pressArrives(ServedPortal& served, std::size_t portal, std::size_t session,
                  const int& presses) {
    const int before = presses;
    FakeGlobalShortcutsPortal& sender = served.portalNumber(portal);
    sender.activate(sender.sessionPath(session), u"NBHK-1"_qs);
    served.deliverSignalsOf(portal);
    return presses > before;
}

TEST_F(DBusPortalHotKeysTest, APortalWhoseUniqueNameChangesBetweenCallsIsFollowed) {
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });
    hotKey->setShortcut(controlOptionK);
    FakeGlobalShortcutsPortal& first = *served->portal;
    serveUntil([&] { return first.calls().size() == 3; }, answerBound);
    served->deliverSignals();
    ASSERT_EQ(first.calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)}));
    ASSERT_TRUE(pressArrives(*served, 1, 1, presses));

    // The portal restarts between two calls of ours: another process takes the name, and a new
    // shortcut is recorded before anything of that has been heard here.
    served->leave();
    FakeGlobalShortcutsPortal& second = served->prepareNext();
    ASSERT_TRUE(served->serve());
    const GlobalShortcut controlA = *GlobalShortcut::make(0, GlobalShortcut::Modifiers::control);
    hotKey->setShortcut(controlA);
    EXPECT_TRUE(hotKey->isRegistered());

    // The new portal got the session call meant for the old one; its answers are taken, it is
    // asked afresh, and it binds the new shortcut.
    serveUntil([&] { return second.calls().size() == 4; }, answerBound);
    served->deliverSignals();
    EXPECT_EQ(second.calls(), (std::vector<QString>{u"CreateSession"_qs, u"Get version"_qs,
                                                    u"CreateSession"_qs, bindingOn(2)}));
    ASSERT_EQ(second.bound().size(), 1);
    EXPECT_EQ(second.bound()[0].properties.value(u"preferred_trigger"_qs).toString(), u"CTRL+a"_qs);
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_TRUE(pressArrives(*served, 2, 2, presses));
    EXPECT_EQ(presses, 2);

    // One session, with the portal that has the name: the old portal's was closed on it, and the
    // one opened for the call that crossed the change was closed on the new one.
    serveUntil([&] { return first.openSessions().empty() && second.openSessions().size() == 1; },
               answerBound);
    EXPECT_EQ(first.openSessions(), std::vector<std::size_t>{});
    EXPECT_EQ(second.openSessions(), std::vector<std::size_t>{2});
    EXPECT_EQ(first.strayCloses(), std::vector<QString>{});
    EXPECT_EQ(second.strayCloses(), std::vector<QString>{});
    EXPECT_EQ(first.calls().size(), 3u) << "nothing more was asked of the portal that left";

    // The old portal is still on the bus, but no longer the portal: its presses are ignored, also
    // one that names the new session.
    EXPECT_FALSE(pressArrives(*served, 1, 1, presses));
    first.activate(second.sessionPath(2), u"NBHK-1"_qs);
    served->deliverSignalsOf(1);
    EXPECT_EQ(presses, 2);
}

TEST_F(DBusPortalHotKeysTest, OneSessionIsOpenAtATimeAndQuittingClosesIt) {
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    serveUntil([&] { return hotKeys->availability() == HotKeyAvailability::available; });
    ASSERT_EQ(hotKeys->availability(), HotKeyAvailability::available);

    // The saved shortcut is set, then a recording: the recorder pauses the hot key, resumes it
    // when the keys are pressed, and sets the recorded shortcut, each before any answer.
    const GlobalShortcut controlA = *GlobalShortcut::make(0, GlobalShortcut::Modifiers::control);
    hotKey->setShortcut(controlOptionK);
    hotKey->suspend();
    hotKey->resume();
    hotKey->setShortcut(controlA);
    serveUntil([&] { return served->portal->calls().size() == 5; }, answerBound);
    EXPECT_EQ(served->portal->calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, u"CreateSession"_qs,
                                    u"CreateSession"_qs, bindingOn(3)}));
    // The sessions whose answers came after they were no longer wanted are closed.
    serveUntil([&] { return served->portal->openSessions().size() == 1; }, answerBound);
    EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{3});

    // A replaced registration: its session is closed, and the new one's is the one open.
    hotKey->setShortcut(controlOptionK);
    serveUntil([&] { return served->portal->calls().size() == 7; }, answerBound);
    EXPECT_EQ(served->portal->calls().back(), bindingOn(4));
    serveUntil([&] { return served->portal->openSessions().size() == 1; }, answerBound);
    EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{4});

    // The application quits: its session ends with it.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    serveUntil([&] { return served->portal->openSessions().empty(); }, answerBound);
    EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{});
    EXPECT_EQ(served->portal->sessionCount(), 4u);
    EXPECT_EQ(served->portal->strayCloses(), std::vector<QString>{});
}

// A portal whose session or binding call fails because it is going away: it leaves the name,
// then answers the call with an error.
struct GoingAwayCase {
    const char* name;
    uint createResponse;
    uint bindResponse;
};

class DBusPortalGoingAwayTest : public DBusPortalHotKeysTest,
                                public ::testing::WithParamInterface<GoingAwayCase> {};

TEST_P(DBusPortalGoingAwayTest, ItsCallErrorInterruptsTheShortcutWhichIsBoundWhenOneIsBack) {
    const GoingAwayCase& c = GetParam();
    served->portal->createResponse = c.createResponse;
    served->portal->bindResponse = c.bindResponse;
    FakeGlobalShortcutsPortal& first = *served->portal;
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });
    std::vector<HotKeyAvailability> seen;
    QObject::connect(hotKey.get(), &GlobalHotKey::availabilityChanged,
                     [&] { seen.push_back(hotKey->availability()); });
    LogCapture log;

    hotKey->setShortcut(controlOptionK);
    serveUntil([&] { return hotKey->availability() == HotKeyAvailability::interrupted; },
               answerBound);
    ASSERT_EQ(hotKey->availability(), HotKeyAvailability::interrupted);
    EXPECT_EQ(seen, (std::vector{HotKeyAvailability::available, HotKeyAvailability::interrupted}))
        << "the failed call was taken for the portal's refusal";
    for (const LogEntry& entry : log.entries())
        EXPECT_NE(entry.level, LogLevel::error) << entry.message.toStdString();
    EXPECT_TRUE(hotKey->isRegistered()) << "the registration is kept";
    EXPECT_EQ(hotKey->shortcut(), controlOptionK);

    // Another portal takes the name: it is asked afresh and binds the kept registration.
    FakeGlobalShortcutsPortal& second = served->prepareNext();
    ASSERT_TRUE(served->serve());
    serveUntil([&] { return second.calls().size() == 3; }, answerBound);
    served->deliverSignals();
    EXPECT_EQ(second.calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)}));
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(pressArrives(*served, 2, 1, presses));
    // A session the first portal opened before it left was closed on it.
    serveUntil([&] { return first.openSessions().empty(); }, answerBound);
    EXPECT_EQ(first.openSessions(), std::vector<std::size_t>{});
    EXPECT_EQ(second.strayCloses(), std::vector<QString>{});
}

INSTANTIATE_TEST_SUITE_P(
    DBusPortals, DBusPortalGoingAwayTest,
    ::testing::Values(
        GoingAwayCase{"SessionCall", FakeGlobalShortcutsPortal::leaveWithCallError, 0},
        GoingAwayCase{"BindingCall", 0, FakeGlobalShortcutsPortal::leaveWithCallError}),
    [](const ::testing::TestParamInfo<GoingAwayCase>& info) { return info.param.name; });

// The match rules that this process's connection has with the bus: each request listening for
// its Response holds one.
std::optional<uint> matchRules() {
    QDBusMessage question = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
        u"org.freedesktop.DBus.Debug.Stats"_qs, u"GetConnectionStats"_qs);
    question << QDBusConnection::sessionBus().baseService();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(question);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    const QVariant rules =
        qdbus_cast<QVariantMap>(answer.arguments().first()).value(u"MatchRules"_qs);
    return rules.isValid() ? std::optional<uint>(rules.toUInt()) : std::nullopt;
}

// A portal that answers a session or binding call and ends before its Response, possibly after
// a client that is not the portal has sent a Response of its own on the request object.
struct UnansweredRequestCase {
    const char* name;
    uint createResponse;
    uint bindResponse;
    bool impostorResponds;
};

class DBusUnansweredRequestTest : public DBusPortalHotKeysTest,
                                  public ::testing::WithParamInterface<UnansweredRequestCase> {};

TEST_P(DBusUnansweredRequestTest, EndsWhenThePortalIsReplacedAndStopsListening) {
    const UnansweredRequestCase& c = GetParam();
    served->portal->createResponse = c.createResponse;
    served->portal->bindResponse = c.bindResponse;
    start();
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    int presses = 0;
    hotKey->setOnPress([&presses] { ++presses; });
    serveUntil([&] { return hotKeys->availability() == HotKeyAvailability::available; });
    ASSERT_EQ(hotKeys->availability(), HotKeyAvailability::available);
    const std::optional<uint> before = matchRules();
    ASSERT_TRUE(before.has_value()) << "the bus does not tell its match rules";

    hotKey->setShortcut(controlOptionK);
    const std::size_t calls = c.createResponse == FakeGlobalShortcutsPortal::withheld ? 2 : 3;
    serveUntil([&] { return served->portal->calls().size() == calls; }, answerBound);
    ASSERT_EQ(served->portal->calls().size(), calls);
    served->deliverSignals();
    const QString request = served->portal->lastRequest();
    if (c.impostorResponds) {
        // Refused: it is not the portal.
        QDBusConnection impostor = test::serviceConnection(u"impostor"_qs);
        QDBusMessage signal = QDBusMessage::createSignal(
            request, u"org.freedesktop.portal.Request"_qs, u"Response"_qs);
        signal << uint(0)
               << QVariantMap{{u"session_handle"_qs, u"/org/freedesktop/portal/desktop/x"_qs},
                              {u"shortcuts"_qs,
                               QVariant::fromValue(QList<test::FakeShortcut>{{u"NBHK-1"_qs, {}}})}};
        impostor.send(signal);
        deliverSignalsFrom(impostor);
        QDBusConnection::disconnectFromBus(u"impostor"_qs);
    }
    // Still listening for the portal's Response.
    EXPECT_EQ(matchRules(), *before + 1);
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::available);
    EXPECT_EQ(served->portal->calls().size(), calls) << "the impostor's Response was taken";

    // The portal ends: the request is over, and listens no more.
    served->crash();
    serveUntil([&] { return hotKeys->availability() == HotKeyAvailability::interrupted; },
               answerBound);
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::interrupted);
    serveUntil([&] { return matchRules() == before; }, answerBound);
    EXPECT_EQ(matchRules(), before);

    // The portal that comes back binds the shortcut, and its presses act.
    FakeGlobalShortcutsPortal& second = served->prepareNext();
    ASSERT_TRUE(served->serve());
    serveUntil([&] { return second.bound().size() == 1; }, answerBound);
    EXPECT_EQ(second.calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)}));
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::available);
    EXPECT_TRUE(pressArrives(*served, 2, 1, presses));
    EXPECT_EQ(matchRules(), before);
}

INSTANTIATE_TEST_SUITE_P(
    DBusPortals, DBusUnansweredRequestTest,
    ::testing::Values(
        UnansweredRequestCase{"SessionCall", FakeGlobalShortcutsPortal::withheld, 0, false},
        UnansweredRequestCase{"BindingCall", 0, FakeGlobalShortcutsPortal::withheld, false},
        UnansweredRequestCase{"SessionCallAnsweredByAnImpostor",
                              FakeGlobalShortcutsPortal::withheld, 0, true},
        UnansweredRequestCase{"BindingCallAnsweredByAnImpostor", 0,
                              FakeGlobalShortcutsPortal::withheld, true}),
    [](const ::testing::TestParamInfo<UnansweredRequestCase>& info) { return info.param.name; });

// Sessions in which no application can hold a global shortcut.
struct NoShortcutsCase {
    const char* name;
    bool servesPortal;
    bool hasInterface;
    uint version;
    // A part of the reason that the log gives.
    const char* reason;
};

class DBusSessionWithoutShortcutsTest : public DBusPortalHotKeysTest,
                                        public ::testing::WithParamInterface<NoShortcutsCase> {};

TEST_P(DBusSessionWithoutShortcutsTest, HotKeysBecomeUnavailableAndAcceptedOnesAreDropped) {
    const NoShortcutsCase& c = GetParam();
    served->portal->hasInterface = c.hasInterface;
    served->portal->version = c.version;
    if (c.servesPortal) {
        start();
    } else {
        EXPECT_TRUE(test::runsWhileTheBusIsStopped(QDBusConnection::sessionBus(), [this] {
            hotKeys = PortalSystemHotKeys::create(QDBusConnection::sessionBus());
        }));
    }
    ASSERT_NE(hotKeys, nullptr);
    hotKey = std::make_unique<GlobalHotKey>(*hotKeys);
    QSignalSpy changes(hotKey.get(), &GlobalHotKey::availabilityChanged);
    LogCapture log;
    // Accepted while the portal is asked.
    hotKey->setShortcut(controlOptionK);
    EXPECT_TRUE(hotKey->isRegistered());
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::checking);

    serveUntil([&] { return changes.count() > 0; });
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(hotKey->availability(), HotKeyAvailability::unavailable);
    EXPECT_TRUE(hotKeys->unavailableReason().contains(QLatin1String(c.reason)))
        << hotKeys->unavailableReason().toStdString();
    // The accepted one can never work here: dropped for this run, and said in our own words.
    EXPECT_FALSE(hotKey->isRegistered());
    EXPECT_EQ(hotKey->shortcut(), std::nullopt);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::error);
    EXPECT_EQ(log.entries()[0].message,
              u"Registering the toggle shortcut with the desktop failed: "_qs +
                  hotKeys->unavailableReason());

    // From now on refused at once, with the session's reason.
    const auto refused = hotKeys->registerHotKey(keyK, controlOption, GlobalHotKey::hotKeyId);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, HotKeyStatus::unavailable);
    EXPECT_EQ(refused.error().reason, hotKeys->unavailableReason());
    if (c.servesPortal) {
        EXPECT_EQ(served->portal->calls(), std::vector<QString>{u"Get version"_qs})
            << "no session is opened with a portal that lacks global shortcuts";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DBusSessions, DBusSessionWithoutShortcutsTest,
    ::testing::Values(
        NoShortcutsCase{"NoPortal", false, true, 1, "offers no global shortcuts"},
        NoShortcutsCase{"PortalWithoutTheInterface", true, false, 1, "No such interface"},
        NoShortcutsCase{"PortalOfAnUnknownVersion", true, true, 0, "no usable version"}),
    [](const ::testing::TestParamInfo<NoShortcutsCase>& info) { return info.param.name; });

// The General settings pane over the portal's hot keys, started as the application starts with
// Control+Option+K saved.
class DBusSettingsFixture : public test::SettingsFixture {
protected:
    void makePane() {
        preferences.setToggleShortcut(controlOptionK);
        portalHotKeys = PortalSystemHotKeys::create(QDBusConnection::sessionBus());
        portalHotKey = std::make_unique<GlobalHotKey>(*portalHotKeys);
        // The application's start.
        portalHotKey->setShortcut(preferences.toggleShortcut());
        GeneralSettingsServices paneServices;
        paneServices.hotKey = portalHotKey.get();
        paneServices.alerts = &alerts;
        paneServices.announcer = &announcer;
        paneServices.beeper = &beeper;
        pane = std::make_unique<GeneralSettingsView>(
            preferences, setup, updates, [this] { ++notificationRequests; }, paneServices);
    }
    void TearDown() override {
        pane.reset();
        portalHotKey.reset();
        portalHotKeys.reset();
    }

    QString keys(const GlobalShortcut& shortcut) const {
        return shortcut.displayString(
            [this](std::int64_t keyCode) { return portalHotKey->layoutCharacter(keyCode); });
    }

    std::unique_ptr<PortalSystemHotKeys> portalHotKeys;
    std::unique_ptr<GlobalHotKey> portalHotKey;
    std::unique_ptr<GeneralSettingsView> pane;
};

// The pane in a session without a portal: its shortcut row says so, the saved shortcut is kept,
// and a recorded one is refused with that reason.
class DBusSettingsWithoutPortalTest : public DBusSettingsFixture {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        makePane();
    }
};

TEST_F(DBusSettingsWithoutPortalTest,
       TheShortcutRowSaysSoAndARecordedShortcutIsRefusedWithThatReason) {
    // Before the answer, nothing is claimed either way.
    EXPECT_TRUE(pane->shortcutNote()->isHidden());

    serveUntil([&] { return portalHotKey->availability() == HotKeyAvailability::unavailable; });
    settle();
    EXPECT_FALSE(pane->shortcutNote()->isHidden());
    EXPECT_EQ(pane->shortcutNote()->text(),
              u"This desktop session lets no application set a global shortcut, so "_qs +
                  keys(controlOptionK) +
                  u" does nothing here. It is kept for sessions that "
                  u"allow one."_qs);
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK) << "the preference is kept";

    const GlobalShortcut controlA = *GlobalShortcut::make(0, GlobalShortcut::Modifiers::control);
    pane->applyShortcut(controlA);
    ASSERT_EQ(alerts.presented.size(), 1u);
    const QString message = alerts.presented.front().alert.informativeText;
    EXPECT_EQ(message, u"This desktop session lets no application set a global shortcut, so "_qs +
                           keys(controlA) + u" can\u2019t be used here."_qs);
    EXPECT_FALSE(message.contains(u"already used"_qs));
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK);
}

// A portal that declines or fails the saved shortcut, and what the pane's shortcut row says.
struct RefusedRowCase {
    const char* name;
    uint createResponse;
    uint bindResponse;
    HotKeyAvailability availability;
    // The note, before and after the shortcut's name.
    const char16_t* noteStart;
    const char16_t* noteEnd;
    // The session of the new attempt.
    std::size_t retrySession;
    FakeGlobalShortcutsPortal::BoundList boundList = FakeGlobalShortcutsPortal::BoundList::asked;
};

class DBusSettingsWithARefusingPortalTest : public DBusSettingsFixture,
                                            public ::testing::WithParamInterface<RefusedRowCase> {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        registerShortcutTypes();
        served->portal->createResponse = GetParam().createResponse;
        served->portal->bindResponse = GetParam().bindResponse;
        served->portal->boundList = GetParam().boundList;
        ASSERT_TRUE(served->serve());
        makePane();
    }
    void TearDown() override {
        DBusSettingsFixture::TearDown();
        served.reset();
    }

    std::unique_ptr<ServedPortal> served = std::make_unique<ServedPortal>();
};

TEST_P(DBusSettingsWithARefusingPortalTest, TheShortcutRowSaysWhyUntilTheDesktopSetsIt) {
    const RefusedRowCase& c = GetParam();
    EXPECT_TRUE(pane->shortcutNote()->isHidden()) << "nothing is claimed before the answer";

    serveUntil([&] { return portalHotKey->availability() == c.availability; }, answerBound);
    ASSERT_EQ(portalHotKey->availability(), c.availability)
        << "the portal's refusal did not arrive";
    settle();
    EXPECT_FALSE(pane->shortcutNote()->isHidden());
    EXPECT_EQ(pane->shortcutNote()->text(), QString::fromUtf16(c.noteStart) + keys(controlOptionK) +
                                                QString::fromUtf16(c.noteEnd));
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK) << "the preference is kept";
    EXPECT_EQ(pane->recorder()->text(), keys(controlOptionK));

    // The portal works again; the user opens the recorder and leaves it, which asks again.
    served->portal->createResponse = 0;
    served->portal->bindResponse = 0;
    served->portal->boundList = FakeGlobalShortcutsPortal::BoundList::asked;
    std::vector<QString> calls = served->portal->calls();
    calls.push_back(u"CreateSession"_qs);
    calls.push_back(bindingOn(c.retrySession));
    pane->recorder()->click();
    ASSERT_TRUE(pane->recorder()->isRecording());
    pane->recorder()->click();
    ASSERT_FALSE(pane->recorder()->isRecording());
    serveUntil([&] { return served->portal->calls().size() == calls.size(); }, answerBound);
    ASSERT_EQ(served->portal->calls(), calls) << "the new attempt did not reach the portal";
    served->deliverSignals();
    settle();
    EXPECT_EQ(portalHotKey->availability(), HotKeyAvailability::available);
    EXPECT_TRUE(pane->shortcutNote()->isHidden());
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK);
    EXPECT_TRUE(alerts.presented.empty());
}

INSTANTIATE_TEST_SUITE_P(
    DBusRefusals, DBusSettingsWithARefusingPortalTest,
    ::testing::Values(RefusedRowCase{"BindingDeclined", 0, 1, HotKeyAvailability::declined,
                                     u"The desktop declined ",
                                     u", so it does nothing now. Record it again to ask once more.",
                                     2},
                      RefusedRowCase{"SessionFailed", 2, 0, HotKeyAvailability::failed,
                                     u"The desktop\u2019s shortcut service failed, so ",
                                     u" does nothing now. Record it again to try once more.", 1},
                      // A portal that answers that it succeeded, having bound none of it.
                      RefusedRowCase{"BindingListsNoShortcut", 0, 0, HotKeyAvailability::failed,
                                     u"The desktop\u2019s shortcut service failed, so ",
                                     u" does nothing now. Record it again to try once more.", 2,
                                     FakeGlobalShortcutsPortal::BoundList::empty},
                      RefusedRowCase{"BindingListsNothing", 0, 0, HotKeyAvailability::failed,
                                     u"The desktop\u2019s shortcut service failed, so ",
                                     u" does nothing now. Record it again to try once more.", 2,
                                     FakeGlobalShortcutsPortal::BoundList::missing}),
    [](const ::testing::TestParamInfo<RefusedRowCase>& info) { return info.param.name; });

// A portal that goes away while the saved shortcut is bound, and another that takes the name
// after it: the portal leaves the name and stays on the bus (it can still send), or it ends.
struct GoneCase {
    const char* name;
    bool crashes;
};

class DBusSettingsWithAPortalThatGoesAwayTest : public DBusSettingsFixture,
                                                public ::testing::WithParamInterface<GoneCase> {
protected:
    void SetUp() override {
        NIMBREL_REQUIRE_SESSION_BUS();
        registerShortcutTypes();
        ASSERT_TRUE(served->serve());
        makePane();
    }
    void TearDown() override {
        DBusSettingsFixture::TearDown();
        served.reset();
    }

    std::optional<QString> expectedNote(HotKeyAvailability availability) const {
        return GeneralSettingsView::shortcutNote(
            availability, controlOptionK,
            [this](std::int64_t keyCode) { return portalHotKey->layoutCharacter(keyCode); });
    }

    std::unique_ptr<ServedPortal> served = std::make_unique<ServedPortal>();
};

TEST_P(DBusSettingsWithAPortalThatGoesAwayTest, TheRowSaysSoUntilTheShortcutIsBoundAgain) {
    const GoneCase& c = GetParam();
    int presses = 0;
    portalHotKey->setOnPress([&presses] { ++presses; });
    serveUntil([&] { return served->portal->calls().size() == 3; }, answerBound);
    ASSERT_EQ(served->portal->calls().size(), 3u);
    settle();
    ASSERT_TRUE(pressArrives(*served, 1, 1, presses));
    EXPECT_TRUE(pane->shortcutNote()->isHidden());
    QSignalSpy changes(portalHotKey.get(), &GlobalHotKey::availabilityChanged);

    if (c.crashes)
        served->crash();
    else
        served->leave();
    serveUntil([&] { return portalHotKey->availability() == HotKeyAvailability::interrupted; },
               answerBound);
    ASSERT_EQ(portalHotKey->availability(), HotKeyAvailability::interrupted);
    settle();
    EXPECT_FALSE(pane->shortcutNote()->isHidden());
    ASSERT_TRUE(expectedNote(HotKeyAvailability::interrupted));
    EXPECT_EQ(pane->shortcutNote()->text(), *expectedNote(HotKeyAvailability::interrupted));
    EXPECT_EQ(changes.count(), 1);
    // Kept, to be set again.
    EXPECT_TRUE(portalHotKey->isRegistered());
    EXPECT_EQ(portalHotKey->shortcut(), controlOptionK);
    EXPECT_EQ(preferences.toggleShortcut(), controlOptionK);
    if (!c.crashes) {
        // The portal that left still sends, but is not the portal.
        EXPECT_FALSE(pressArrives(*served, 1, 1, presses));
        serveUntil([&] { return served->portal->openSessions().empty(); }, answerBound);
        EXPECT_EQ(served->portal->openSessions(), std::vector<std::size_t>{})
            << "the session of the portal that left was not closed on it";
    }

    // A portal takes the name again: asked afresh, it binds the saved shortcut, and the note
    // goes.
    FakeGlobalShortcutsPortal& second = served->prepareNext();
    ASSERT_TRUE(served->serve());
    serveUntil([&] { return second.calls().size() == 3; }, answerBound);
    served->deliverSignals();
    settle();
    EXPECT_EQ(second.calls(),
              (std::vector<QString>{u"Get version"_qs, u"CreateSession"_qs, bindingOn(1)}));
    ASSERT_EQ(second.bound().size(), 1);
    EXPECT_EQ(second.bound()[0].id, u"NBHK-1"_qs);
    EXPECT_EQ(portalHotKey->availability(), HotKeyAvailability::available);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(pane->shortcutNote()->isHidden());
    EXPECT_EQ(expectedNote(HotKeyAvailability::available), std::nullopt);
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_EQ(second.strayCloses(), std::vector<QString>{})
        << "a session of the portal that went away was closed on the new one";

    // A press of the new portal acts; the old portal's, or another client's, does not.
    EXPECT_TRUE(pressArrives(*served, 2, 1, presses));
    EXPECT_EQ(presses, 2);
    if (!c.crashes) {
        EXPECT_FALSE(pressArrives(*served, 1, 1, presses));
        served->portalNumber(1).activate(second.sessionPath(1), u"NBHK-1"_qs);
        served->deliverSignalsOf(1);
    }
    {
        QDBusConnection impostor = test::serviceConnection(u"impostor"_qs);
        FakeGlobalShortcutsPortal::activate(impostor, second.sessionPath(1), u"NBHK-1"_qs);
        deliverSignalsFrom(impostor);
        QDBusConnection::disconnectFromBus(u"impostor"_qs);
    }
    EXPECT_EQ(presses, 2);
}

INSTANTIATE_TEST_SUITE_P(DBusPortals, DBusSettingsWithAPortalThatGoesAwayTest,
                         ::testing::Values(GoneCase{"PortalLeavesTheName", false},
                                           GoneCase{"PortalEnds", true}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace nimbrel
