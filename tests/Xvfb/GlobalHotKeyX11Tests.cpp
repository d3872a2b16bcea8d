// The global hot key on a real X server: keys typed with xdotool (XTEST) go through the server's
// grab logic exactly as a user's would.

#include "Nimbrel/HotKey/GlobalHotKey.h"

#include "Platform/Desktop/HotKeys/SystemHotKeysFactory.h"
#include "Platform/Desktop/HotKeys/X11SystemHotKeys.h"
#include "Platform/Log.h"
#include "tests/Xvfb/XEventBarrier.h"
#include "tests/support/TestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nimbrel {
namespace {

using Modifiers = GlobalShortcut::Modifiers;

// The K key: virtual key code 40, X key code 45 on the server's US layout.
constexpr std::int64_t virtualK = 40;
constexpr std::uint8_t keycodeK = 45;
// Option is what xdotool types as alt, so this shortcut matches "ctrl+alt+k" in the tests below.
const GlobalShortcut controlOptionK =
    *GlobalShortcut::make(virtualK, Modifiers::control | Modifiers::option);

// Null when Qt runs on a platform other than X11. TearDown depends on that, because GoogleTest
// still calls it after SetUp has skipped the test.
xcb_connection_t* applicationConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Asks the server for the pointer's state, whose mask also carries the modifiers and locks now in
// effect. Without a reply it gives 0, which setLocks reads as both locks off.
std::uint16_t currentModifierState(xcb_connection_t* connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (!reply)
        return 0;
    const std::uint16_t mask = reply->mask;
    // xcb allocates replies with malloc and leaves them to the caller, so the mask is copied out
    // before the reply is freed.
    std::free(reply);
    return mask;
}

// Counts the presses of one key that reach the application from the root window (the grab),
// auto-repeated ones included; sees every event before the hot key's own filter does.
class KeyPressCounter final : public QAbstractNativeEventFilter {
public:
    // Qt calls the filter installed last first, so a counter has to be created after the hot key
    // has installed its own filter. The test below creates it after setShortcut.
    explicit KeyPressCounter(std::uint8_t keycode) : m_keycode(keycode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Qt keeps only the raw pointer, so the filter must be removed before the object goes away.
    ~KeyPressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks events sent by another client with SendEvent. Masking
        // it off lets both kinds match: 0x82 & 0x7F is 2, XCB_KEY_PRESS.
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS &&
            static_cast<const xcb_key_press_event_t*>(message)->detail == m_keycode)
            ++presses;
        // False passes the event on. True would swallow it before the hot key's filter sees it,
        // and the hot key would never fire.
        return false;
    }

    int presses = 0;

private:
    std::uint8_t m_keycode;
};

class GlobalHotKeyX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (run through run-under-xvfb)";
        system = createSystemHotKeys();
        // The checks below are about server grabs, so any other implementation chosen by the
        // factory has to stop the test here.
        ASSERT_NE(dynamic_cast<X11SystemHotKeys*>(system.get()), nullptr);
        hotKey = std::make_unique<GlobalHotKey>(*system);
        hotKey->setOnPress([this] { ++presses; });
    }

    void TearDown() override {
        // The hot key was built on *system and its callback points into this fixture, so it goes
        // first. After a skipped SetUp both pointers are null and the resets do nothing.
        hotKey.reset();
        system.reset();
        // The locks belong to the server, not to this process, and would otherwise carry over into
        // the next test.
        if (applicationConnection())
            setLocks(false, false);
    }

    // Runs xdotool with `arguments` and waits for it.
    static void xdotool(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        // Waiting here does not run the application's event loop, so typed keys stay queued until
        // settle(). A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(process.waitForFinished(20000)) << "xdotool did not finish";
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Turns Caps Lock and Num Lock on or off, as a user would with the keys.
    static void setLocks(bool capsLock, bool numLock) {
        const std::uint16_t state = currentModifierState(applicationConnection());
        // The lock keys toggle, so each is pressed only when its state differs. The conversion to
        // bool matters: Num Lock's mask is 16, which compared directly with true would always
        // differ.
        if (bool(state & XCB_MOD_MASK_LOCK) != capsLock)
            xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
        if (bool(state & XCB_MOD_MASK_2) != numLock)
            xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
        // Read again from the server, since a toggle that had no effect would leave the test
        // running under the wrong locks.
        const std::uint16_t now = currentModifierState(applicationConnection());
        ASSERT_EQ(bool(now & XCB_MOD_MASK_LOCK), capsLock);
        ASSERT_EQ(bool(now & XCB_MOD_MASK_2), numLock);
    }

    // Lets the application handle every key the server has sent it so far: a press too many
    // would have arrived by then too.
    void settle() { ASSERT_TRUE(barrier.pass()) << "the X server did not answer"; }

    test::XEventBarrier barrier;
    std::unique_ptr<SystemHotKeys> system;
    std::unique_ptr<GlobalHotKey> hotKey;
    // Counts from SetUp on and is not reset within a test, so later expectations are running
    // totals.
    int presses = 0;
};

struct LockCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool capsLock;
    bool numLock;
};

class GlobalHotKeyLockTest : public GlobalHotKeyX11Test,
                             public ::testing::WithParamInterface<LockCase> {};

// X matches a key grab against the exact modifier state, locks included. Ctrl+Alt is 4 + 8 = 12,
// but 28 with Num Lock, 14 with Caps Lock and 30 with both. Exactly one press shows that the state
// was covered and not reported twice.
TEST_P(GlobalHotKeyLockTest, ControlAltKeyFiresOnce) {
    setLocks(GetParam().capsLock, GetParam().numLock);
    hotKey->setShortcut(controlOptionK);
    ASSERT_TRUE(hotKey->isRegistered());

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    settle();

    EXPECT_EQ(presses, 1);
}

INSTANTIATE_TEST_SUITE_P(LockKeys, GlobalHotKeyLockTest,
                         ::testing::Values(LockCase{"NoLock", false, false},
                                           LockCase{"NumLock", false, true},
                                           LockCase{"CapsLock", true, false},
                                           LockCase{"BothLocks", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlobalHotKeyX11Test, KeyHeldDownFiresOnceThoughItRepeats) {
    setLocks(false, true);
    hotKey->setShortcut(controlOptionK);
    KeyPressCounter counter(keycodeK);

    // One xdotool call chains all three steps, holding the keys for 1.5 seconds, long enough for
    // the server's auto-repeat to start. The application then handles the press, the repeats and
    // the release together in settle().
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+k"), QStringLiteral("sleep"),
             QStringLiteral("1.5"), QStringLiteral("keyup"), QStringLiteral("ctrl+alt+k")});
    settle();

    // Guards the next check: without repeats, a single press would prove nothing about ignoring
    // them.
    EXPECT_GT(counter.presses, 1) << "the server did not repeat the key";
    EXPECT_EQ(presses, 1);

    // Released and pressed again: a second press.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    settle();
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalHotKeyX11Test, OtherModifiersDoNotFire) {
    hotKey->setShortcut(controlOptionK);

    // Against the wanted state 12 these give 4, 8 and 13 (Shift adds 1), then the right modifiers
    // with another key. A superset of the modifiers must not match either.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+k"), QStringLiteral("alt+k"),
             QStringLiteral("ctrl+alt+shift+k"), QStringLiteral("ctrl+alt+j")});
    settle();

    EXPECT_EQ(presses, 0);
}

TEST_F(GlobalHotKeyX11Test, SuspendedHotKeyDoesNotFireAndResumedOneDoes) {
    hotKey->setShortcut(controlOptionK);
    hotKey->suspend();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    settle();
    EXPECT_EQ(presses, 0);

    hotKey->resume();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    settle();
    // One, not two: the press typed during the suspension is not delivered late.
    EXPECT_EQ(presses, 1);
}

TEST_F(GlobalHotKeyX11Test, SuperIsTheCommandModifier) {
    hotKey->setShortcut(*GlobalShortcut::make(virtualK, Modifiers::command | Modifiers::shift));
    ASSERT_TRUE(hotKey->isRegistered());

    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+k")});
    settle();

    EXPECT_EQ(presses, 1);
}

// Keeps the order of logging and drops other levels, so comparing the whole result also catches an
// unexpected extra error.
std::vector<QString> errorMessages(const LogCapture& log) {
    std::vector<QString> messages;
    for (const LogEntry& entry : log.entries()) {
        if (entry.level == LogLevel::error)
            messages.push_back(entry.message);
    }
    return messages;
}

// Another X client that grabs keys on the root window.
class OtherClient {
public:
    // Needs a connection of its own, because the server refuses a grab only when a different
    // client holds the same combination.
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // Closing the connection makes the server release every grab this client holds.
    ~OtherClient() { xcb_disconnect(m_connection); }
    // A copy would disconnect the same connection a second time.
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // The X error code of the grab, 0 when it was granted.
    int grab(std::uint16_t modifiers, std::uint8_t keycode) {
        // The checked request waits for the server's verdict, so the grab is already in force, or
        // refused, when this returns.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (!error)
            return 0;
        const int code = error->error_code;
        std::free(error);
        return code;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

constexpr std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

TEST_F(GlobalHotKeyX11Test, GrabHeldByAnotherClientIsRefusedWithTheXErrorCode) {
    auto other = std::make_unique<OtherClient>();
    ASSERT_EQ(other->grab(controlAlt, keycodeK), 0);
    LogCapture log;

    hotKey->setShortcut(controlOptionK);

    EXPECT_EQ(hotKey->shortcut(), std::nullopt);
    EXPECT_FALSE(hotKey->isRegistered());
    // 10: BadAccess.
    EXPECT_EQ(errorMessages(log),
              std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed (status 10): Another "
                  u"application already holds this key combination (X error 10)"_qs});

    // The lock variants granted before the refusal were given back: a third client gets them.
    OtherClient third;
    // These ask for states 14 and 28, while the first client holds only 12. A variant still held
    // by the hot key would come back as error 10.
    EXPECT_EQ(third.grab(controlAlt | XCB_MOD_MASK_LOCK, keycodeK), 0);
    EXPECT_EQ(third.grab(controlAlt | XCB_MOD_MASK_2, keycodeK), 0);
}

TEST_F(GlobalHotKeyX11Test, ResumeRefusedByAnotherClientDropsTheShortcut) {
    hotKey->setShortcut(controlOptionK);
    hotKey->suspend();
    OtherClient other;
    // The grant also shows that suspend() gave this combination back. Only the Num Lock variant is
    // taken, yet that is enough for resume() to drop the whole shortcut.
    ASSERT_EQ(other.grab(controlAlt | XCB_MOD_MASK_2, keycodeK), 0);
    LogCapture log;

    hotKey->resume();

    EXPECT_EQ(hotKey->shortcut(), std::nullopt);
    EXPECT_EQ(errorMessages(log),
              (std::vector<QString>{
                  u"Registering the toggle shortcut with the desktop failed (status 10): Another "
                  u"application already holds this key combination (X error 10)"_qs,
                  u"Couldn\u2019t restore the keyboard shortcut"_qs}));
}

// Switches the server's keyboard layout for one test.
class ServerLayout {
public:
    explicit ServerLayout(const QString& layout) { m_ok = run(layout); }
    // The layout is server-wide and outlives this process, and the other tests count on the US
    // one.
    ~ServerLayout() { run(QStringLiteral("us")); }
    ServerLayout(const ServerLayout&) = delete;
    ServerLayout& operator=(const ServerLayout&) = delete;
    bool ok() const { return m_ok; }

private:
    static bool run(const QString& layout) {
        QProcess process;
        process.start(QStringLiteral("setxkbmap"), {layout});
        // False for a program that did not start, timed out, crashed or returned a nonzero code.
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    bool m_ok = false;
};

TEST_F(GlobalHotKeyX11Test, FollowsItsKeyToAnotherLayout) {
    constexpr std::int64_t virtualZ = 6;
    hotKey->setShortcut(*GlobalShortcut::make(virtualZ, Modifiers::control | Modifiers::option));
    ASSERT_TRUE(hotKey->isRegistered());
    {
        // German: Z is where Y is on a US keyboard.
        ServerLayout german(QStringLiteral("de"));
        ASSERT_TRUE(german.ok()) << "setxkbmap de failed";
        settle(); // the mapping change reaches the application

        EXPECT_EQ(hotKey->layoutCharacter(virtualZ), u"z"_qs);
        // Key code 29 is Y on the US layout, so this lookup shows the new mapping in use.
        EXPECT_EQ(hotKey->virtualKeyCode(29), virtualZ);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+z")});
        settle();
        EXPECT_EQ(presses, 1);
    }
    // The end of the block has switched back to the US layout; the hot key must see that change
    // before the next key is typed.
    settle();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+z")});
    settle();
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalHotKeyX11Test, WaitsForItsKeyWhileTheLayoutLacksIt) {
    constexpr std::int64_t virtualZ = 6;
    hotKey->setShortcut(*GlobalShortcut::make(virtualZ, Modifiers::control | Modifiers::option));
    LogCapture log;
    {
        ServerLayout russian(QStringLiteral("ru")); // no Latin letters at all
        ASSERT_TRUE(russian.ok()) << "setxkbmap ru failed";
        settle();
        EXPECT_EQ(hotKey->layoutCharacter(virtualZ), std::nullopt);
    }
    // Back on the US layout, the shortcut has to work again without another setShortcut call.
    settle();

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+z")});
    settle();

    EXPECT_EQ(presses, 1);
    const auto errors = errorMessages(log);
    // Losing the key is logged once and regaining it logs no error. The assertion also protects
    // front() from an empty list.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors.front().startsWith(
        u"The global shortcut stopped working with the new keyboard layout: "_qs))
        << errors.front().toStdString();
}

TEST_F(GlobalHotKeyX11Test, LabelsComeFromTheServersLayout) {
    EXPECT_EQ(hotKey->layoutCharacter(0), u"a"_qs);
    EXPECT_EQ(hotKey->layoutCharacter(virtualK), u"k"_qs);
    EXPECT_EQ(hotKey->layoutCharacter(49), std::nullopt); // Space
    EXPECT_EQ(hotKey->layoutCharacter(36), std::nullopt); // Return
    EXPECT_EQ(hotKey->virtualKeyCode(keycodeK), virtualK);
}

TEST_F(GlobalHotKeyX11Test, SharedHotKeyUsesTheServer) {
    // Calls the free function instead of the fixture's hotKey.
    EXPECT_EQ(layoutCharacter(virtualK), u"k"_qs);
}

} // namespace
} // namespace nimbrel
