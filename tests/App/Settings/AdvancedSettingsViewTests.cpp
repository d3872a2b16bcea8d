/*
 * Checks the advanced settings pane: the diagnostics it copies to the clipboard, the states the
 * copy runs through, and the row that tells how the helper is doing. A test first prepares the
 * fakes and models, then builds the pane, starts a copy and waits for its state, because the
 * helper's answers arrive asynchronously. Two times are in play: the ages of log entries use the
 * system's time, while the two seconds of "Copied" run on the fixture's manual clock and pass only
 * when a test advances it.
 */
#include "Nimbrel/Settings/AdvancedSettingsView.h"

#include "Nimbrel/Common/ProgressSpinner.h"
#include "NimbrelCore/Profiles/Log.h"

#include "tests/App/Settings/SettingsTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

namespace nimbrel {
namespace {

using CopyState = AdvancedSettingsView::CopyState;

// The report shows only the first twelve characters of the third value, 0123456789ab, which the
// copy test looks for.
const HelperBuildIdentity running{QStringLiteral("1.0"), QStringLiteral("1"),
                                  QStringLiteral("0123456789abcdef"), std::nullopt};

class AdvancedSettingsTest : public test::SettingsFixture {
protected:
    // Builds the pane over the fixture's models and fakes and keeps it in `view`; a second call
    // would replace the first pane and leave its reference dangling. The version texts are fixed
    // so that the report's first two lines can be compared literally, and the log is read with the
    // C locale so that its times do not depend on the machine's settings.
    AdvancedSettingsView& makeView() {
        AdvancedSettingsServices paneServices;
        paneServices.announcer = &announcer;
        paneServices.systemSettings = &settingsOpener;
        paneServices.motion = &motion;
        paneServices.clock = clock;
        paneServices.readAppLog = [this] {
            ++appLogReads;
            return AdvancedSettingsView::collectAppLog(appLog, QDateTime::currentDateTimeUtc(),
                                                       QLocale::c());
        };
        paneServices.appVersion = [] { return QStringLiteral("1.2 (34)"); };
        paneServices.osVersion = [] { return QStringLiteral("6.1.0 (Test Linux)"); };
        view = std::make_unique<AdvancedSettingsView>(
            setup, conditioning, profiles, maintenance, [this] { ++welcomeRequests; },
            paneServices);
        return *view;
    }

    // The fake's status is only what the system would answer, so setup has to refresh to take it
    // over. Enabled means allowed, not running: the pane says "Running" only after conditioning
    // has been refreshed as well.
    void enableHelper() {
        services.daemon = ServiceStatus::enabled;
        setup.refresh();
    }

    // Backdates the entry from the system's time because readAppLog measures ages from there too;
    // advancing the manual clock does not age an entry. It has to be younger than thirty minutes
    // to reach the report.
    void logApp(const QString& category, const QString& message, qint64 secondsAgo) {
        appLog.append(LogEntry{QDateTime::currentDateTimeUtc().addSecs(-secondsAgo), Log::subsystem,
                               category, LogLevel::notice, message});
    }

    // Runs the event loop for up to five real seconds. The manual clock stands still meanwhile, so
    // a copied state cannot lapse while a test waits for it.
    bool waitForState(CopyState state) {
        return QTest::qWaitFor([&] { return view->copyState() == state; }, 5000);
    }

    // Gives an empty string for a hidden label. A child of a window that is not shown counts as
    // hidden too, so the pane must be shown before this says anything.
    QString stateText() const {
        return view->copyStateLabel()->isVisible() ? view->copyStateLabel()->text() : QString();
    }

    // Declared before `view` so that it is destroyed after it: the pane's reader refers to this
    // store and to the counter.
    LogStore appLog;
    // Atomic so that the count stays right even when the reader is called on another thread.
    std::atomic<int> appLogReads = 0;
    std::unique_ptr<AdvancedSettingsView> view;
};

TEST_F(AdvancedSettingsTest, AppLogKeepsTheNewest200OfTheLastHalfHourMasked) {
    // One `now` serves both the entries and the collection, which makes each age exact however
    // long the loop takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 250 entries: the first 10 older than 30 minutes, then 240 within them; and one of another
    // subsystem.
    for (int index = 0; index < 250; ++index) {
        // Entries 0 to 9 are 1910 down to 1901 seconds old, beyond the limit of 1800. Entries 10
        // to 249 are 1690 down to 1451 seconds old and fit, which leaves 240 for 200 places, so 10
        // to 49 are dropped as the oldest.
        const qint64 secondsAgo = index < 10 ? 1900 + (10 - index) : 1700 - index;
        // The remainder keeps the third part of the address at 199 or less, so each text holds a
        // valid IPv4 address to be masked.
        appLog.append(LogEntry{now.addSecs(-secondsAgo), Log::subsystem, QStringLiteral("app"),
                               LogLevel::notice,
                               QStringLiteral("entry %1 from 10.0.%2.7")
                                   .arg(QString::number(index), QString::number(index % 200))});
    }
    // At five seconds old this is the newest entry, so it would be the last line if the subsystem
    // were not filtered.
    appLog.append(LogEntry{now.addSecs(-5), QStringLiteral("other"), QStringLiteral("app"),
                           LogLevel::notice, QStringLiteral("not ours")});

    const QStringList lines = AdvancedSettingsView::collectAppLog(appLog, now, QLocale::c());

    ASSERT_EQ(lines.size(), 200);
    // Entry 50 is the oldest one kept, 1650 seconds before `now`. Lines show local time although
    // the entries are stamped in UTC.
    const QDateTime firstTime = now.addSecs(-(1700 - 50)).toLocalTime();
    EXPECT_EQ(lines.front(), QStringLiteral("%1 [app] entry 50 from <IPv4>")
                                 .arg(firstTime.time().toString(QStringLiteral("HH:mm:ss"))));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("[app] entry 249 from <IPv4>")))
        << lines.back().toStdString();
    for (qsizetype index = 0; index < lines.size(); ++index)
        EXPECT_TRUE(lines[index].contains(QStringLiteral("] entry %1 ").arg(index + 50)));
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("10.0.")));
}

TEST_F(AdvancedSettingsTest, AppLogOfAnEmptyStoreIsEmpty) {
    EXPECT_TRUE(
        AdvancedSettingsView::collectAppLog(appLog, QDateTime::currentDateTimeUtc()).isEmpty());
}

TEST_F(AdvancedSettingsTest, CopyPutsOnlyTheMaskedReportOnTheClipboard) {
    enableHelper();
    (void)conditioning.refresh();
    settle();
    helper.identityResult = running;
    // These addresses carry a prefix length, a zone or three dots directly before them. Masking
    // has to take the prefix and the zone along with the address, yet leave the dots in place.
    helper.recentLogResult =
        QStringList{QStringLiteral("Applied to 192.168.1.0/24 and 2001:db8::/32 via fe80::1%eth0"),
                    QStringLiteral("retrying...10.0.0.1 and retrying...2001:db8::7")};
    logApp(QStringLiteral("xpc"), QStringLiteral("Connected to 203.0.113.9"), 60);
    // The colon after the address belongs to the sentence and must survive the masking, though
    // colons are also part of an IPv6 address.
    logApp(QStringLiteral("xpc"), QStringLiteral("connect to 2001:db8::1: connection refused"), 50);
    logApp(QStringLiteral("xpc"), QStringLiteral("retrying...10.0.0.2"), 40);
    // The clipboard starts with both HTML and text. A copy that replaced only the text would leave
    // the old HTML behind, which the check of the formats would show. The clipboard takes
    // ownership of the object.
    auto* previous = new QMimeData;
    previous->setHtml(QStringLiteral("<b>old</b>"));
    previous->setText(QStringLiteral("old"));
    QGuiApplication::clipboard()->setMimeData(previous);

    AdvancedSettingsView& pane = makeView();
    pane.show();
    pane.copyButton()->click();
    ASSERT_TRUE(waitForState(CopyState::copied));

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
    const QString report = data->text();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Nimbrel 1.2 (34)\nLinux 6.1.0 (Test Linux)\n")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Helper build (running): 1.0 (1) 0123456789ab")));
    EXPECT_TRUE(report.contains(QStringLiteral("[xpc] Connected to <IPv4>")));
    EXPECT_TRUE(report.contains(QStringLiteral("[xpc] connect to <IPv6>: connection refused")));
    EXPECT_TRUE(report.contains(QStringLiteral("[xpc] retrying...<IPv4>")));
    EXPECT_TRUE(report.contains(
        QStringLiteral("Helper log:\nApplied to <IPv4 network> and <IPv6 network> via <IPv6>\n"
                       "retrying...<IPv4> and retrying...<IPv6>")));
    // Searches for the beginnings of the addresses, so one that was masked only in part is found
    // as well.
    for (const char* address : {"192.168", "2001:db8", "fe80", "203.0.113", "10.0.0"})
        EXPECT_FALSE(report.contains(QLatin1String(address))) << address;
    ASSERT_FALSE(announcer.announcements.empty());
    EXPECT_EQ(announcer.announcements.back().text, QStringLiteral("Diagnostics copied"));
    EXPECT_EQ(announcer.announcements.back().priority, AnnouncementPriority::standard);
}

TEST_F(AdvancedSettingsTest, TheStateMachineRunsIdleCollectingCopiedIdle) {
    enableHelper();
    // Holds the helper's answer back, so the copy stays in collecting until the test lets it go
    // on.
    helper.identityGate.hold();
    AdvancedSettingsView& pane = makeView();
    pane.show();
    settle();
    EXPECT_EQ(stateText(), QString());

    pane.copyButton()->click();
    // The state changes within the click itself; the button, spinner and label are checked after
    // the events have run.
    EXPECT_EQ(pane.copyState(), CopyState::collecting);
    settle();
    EXPECT_FALSE(pane.copyButton()->isEnabled());
    EXPECT_TRUE(pane.spinner()->isVisible());
    EXPECT_EQ(stateText(), QStringLiteral("Collecting\u2026"));
    // A second press while collecting does nothing.
    pane.copyDiagnostics();
    // Waits until the request has reached the helper. The count is still 1 at the end, which
    // proves that the second press started no copy of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->count(QStringLiteral("identity")) == 1; }));

    helper.identityGate.release();
    ASSERT_TRUE(waitForState(CopyState::copied));
    settle();
    EXPECT_TRUE(pane.copyButton()->isEnabled());
    EXPECT_FALSE(pane.spinner()->isVisible());
    EXPECT_EQ(stateText(), QStringLiteral("Copied"));
    EXPECT_EQ(appLogReads, 1);
    EXPECT_EQ(log->count(QStringLiteral("identity")), 1);

    // The copied state holds at 1.9 seconds and ends when the clock reaches 2.0.
    clock->advance(1.9);
    settle();
    EXPECT_EQ(pane.copyState(), CopyState::copied);
    clock->advance(0.1);
    settle();
    EXPECT_EQ(pane.copyState(), CopyState::idle);
    EXPECT_EQ(stateText(), QString());
}

// With the first copy done at 0 and the second at 1.0, the first one's timer would end at 2.0 and
// the second one's ends at 3.0. An old timer must not clear a newer state.
TEST_F(AdvancedSettingsTest, APressWhileCopiedStartsAnewAndKeepsItsOwnTwoSeconds) {
    AdvancedSettingsView& pane = makeView();
    pane.copyDiagnostics();
    ASSERT_TRUE(waitForState(CopyState::copied));
    clock->advance(1.0);

    pane.copyDiagnostics();
    EXPECT_EQ(pane.copyState(), CopyState::collecting);
    ASSERT_TRUE(waitForState(CopyState::copied));
    EXPECT_EQ(appLogReads, 2);

    // The first copy's two seconds end now; the state belongs to the second.
    clock->advance(1.0);
    settle();
    EXPECT_EQ(pane.copyState(), CopyState::copied);
    clock->advance(1.0);
    settle();
    EXPECT_EQ(pane.copyState(), CopyState::idle);
}

TEST_F(AdvancedSettingsTest, TheReportShowsTheStateAtTheClick) {
    enableHelper();
    (void)conditioning.refresh();
    settle();
    ASSERT_EQ(conditioning.engineState(), EngineState::off());
    // The held answer opens a gap between the click and the finished report, in which the engine's
    // state can change.
    helper.identityGate.hold();
    AdvancedSettingsView& pane = makeView();
    pane.copyDiagnostics();

    // Conditioning turns on while the copy waits for the helper.
    helper.statusResult = EngineStatus(
        EngineState::active(ConditioningConfiguration(profiles.profiles().front(), std::nullopt),
                            QStringLiteral("eth0")));
    (void)conditioning.refresh();
    settle();
    // Without a real change here, the report would say "off" in any case and the checks below
    // would prove nothing.
    ASSERT_NE(conditioning.engineState(), EngineState::off());
    helper.identityGate.release();
    ASSERT_TRUE(waitForState(CopyState::copied));

    const QString report = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(report.contains(QStringLiteral("\nEngine: off"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("active on")));
}

TEST_F(AdvancedSettingsTest, WithoutTheHelperTheCopyAsksItNothing) {
    // The helper is not enabled in this test, so neither its identity nor its log is requested.
    // The report says so in the build line, and the heading of the app log is left out because the
    // store is empty.
    AdvancedSettingsView& pane = makeView();
    pane.copyDiagnostics();
    ASSERT_TRUE(waitForState(CopyState::copied));
    EXPECT_EQ(log->count(QStringLiteral("identity")), 0);
    EXPECT_EQ(log->count(QStringLiteral("recentLog")), 0);
    const QString report = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(report.contains(QStringLiteral("Helper build (running): no reply")));
    EXPECT_FALSE(report.contains(QStringLiteral("App log:")));
}

// `answered` decides whether conditioning is refreshed before the pane is built, which is the only
// difference between "Running" and "Allowed, not responding".
struct StatusCase {
    ServiceStatus status;
    bool answered;
    const char* text;
    bool setUpShown;
};

class HelperStatusTest : public AdvancedSettingsTest,
                         public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HelperStatusTest, SaysWhatTheHelperIsDoing) {
    services.daemon = GetParam().status;
    services.containsDaemon = GetParam().status != ServiceStatus::notFound;
    setup.refresh();
    if (GetParam().answered) {
        (void)conditioning.refresh();
        settle();
    }
    AdvancedSettingsView& pane = makeView();
    pane.show();
    settle();
    EXPECT_EQ(pane.helperStatusLabel()->text(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(pane.setUpButton()->isVisible(), GetParam().setUpShown);
}

// Setting up is offered in the three states where the helper is not enabled. An enabled helper
// that does not respond gets no button, as it has already been allowed.
INSTANTIATE_TEST_SUITE_P(
    States, HelperStatusTest,
    ::testing::Values(StatusCase{ServiceStatus::notRegistered, false, "Not installed", true},
                      StatusCase{ServiceStatus::requiresApproval, false, "Waiting for approval",
                                 true},
                      StatusCase{ServiceStatus::enabled, true, "Running", false},
                      StatusCase{ServiceStatus::enabled, false, "Allowed, not responding", false},
                      StatusCase{ServiceStatus::notFound, false, "Missing", true}));

TEST_F(AdvancedSettingsTest, TheStatusFollowsTheHelperAndTheButtonsAct) {
    // The pane is built before the helper is enabled, so the later texts can come only from its
    // following the models.
    AdvancedSettingsView& pane = makeView();
    pane.show();
    settle();
    pane.setUpButton()->click();
    pane.loginItemsButton()->click();
    EXPECT_EQ(welcomeRequests, 1);
    EXPECT_EQ(settingsOpener.openCount, 1);

    enableHelper();
    settle();
    EXPECT_EQ(pane.helperStatusLabel()->text(), QStringLiteral("Allowed, not responding"));
    EXPECT_FALSE(pane.setUpButton()->isVisible());
    (void)conditioning.refresh();
    settle();
    EXPECT_EQ(pane.helperStatusLabel()->text(), QStringLiteral("Running"));
}

TEST(AdvancedSettingsVersion, ReadsVersionAndBuild) {
    EXPECT_EQ(AdvancedSettingsView::versionText(
                  QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("34")}}),
              QStringLiteral("1.2 (34)"));
    // A number where a string belongs counts as missing, like the absent build, and each of them
    // is replaced by a question mark.
    EXPECT_EQ(AdvancedSettingsView::versionText(
                  QJsonObject{{QStringLiteral("CFBundleShortVersionString"), 12}}),
              QStringLiteral("? (?)"));
}

} // namespace
} // namespace nimbrel
