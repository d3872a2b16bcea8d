/*
 * Drives the updater against a fake package manager, recorded alerts and progress, in-memory
 * settings and a clock that the tests move by hand. A test builds an updater with make(), sets
 * what the fake will answer, calls a check, then runs settle() so that the coroutines finish
 * before it looks at what was recorded. Settings, alerts and progress belong to the fixture and
 * outlive an updater, so a second make() over the same settings acts as a restart. A fake told to
 * hold its work keeps the check or installation suspended, which lets a test click, cancel or
 * answer in the middle. The last test leaves the fakes aside and works the real progress dialog.
 */
#include "Nimbrel/Shell/Updater.h"

#include "NimbrelCore/AppModels/ResumeOnce.h"
#include "Platform/Log.h"

#include "tests/AppModels/InMemoryUserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using CheckOutcome = std::expected<UpdateCheckResult, UpdaterError>;

// What a held check ends with when it is cancelled. The kind sets it apart from a failure, which
// the tests expect to raise an alert, where a cancelled check raises none.
const UpdaterError cancelledError{QString(), UpdaterError::Kind::cancelled};

// The package manager as the test sets it up; counts what it is asked.
class FakeUpdaterPackages final : public UpdaterPackages {
public:
    bool isAvailable() const override { return available; }
    // Counts and records the initiator before any wait, so a test can assert on a check that is
    // still held. A check that isn't held ends with checkResult; a held one ignores checkResult
    // and ends with what answer() or cancel() gives it.
    QCoro::Task<CheckOutcome> checkForUpdate(UpdateInitiator initiator) override {
        ++checks;
        initiators.push_back(initiator);
        if (!holdsChecks)
            co_return CheckOutcome(checkResult);
        // Shared between this coroutine, which waits on it, and heldChecks, through which the test
        // resumes it. Entries are not removed afterwards, so an index keeps meaning the same held
        // check for the life of the fake.
        const auto held = std::make_shared<ResumeOnce<CheckOutcome>>();
        heldChecks.push_back(held);
        co_return co_await held->wait();
    }
    // Notes the update first, then waits if told to. The outcome is installResult as it stands
    // after the wait; the bool that resumes a held installation is dropped and does not decide
    // success.
    QCoro::Task<std::expected<void, UpdaterError>> installUpdate(AvailableUpdate update) override {
        installed.push_back(update);
        if (holdsInstallations) {
            const auto held = std::make_shared<ResumeOnce<bool>>();
            heldInstallations.push_back(held);
            co_await held->wait();
        }
        co_return std::expected<void, UpdaterError>(installResult);
    }
    // As PackageKit's layer does, unless told to be slow: the held checks end, cancelled.
    void cancel() override {
        // Counted even when the fake is slow to stop, so a test can tell that the request arrived
        // apart from whether the check ended.
        ++cancels;
        if (!endsChecksWhenCancelled)
            return;
        for (const auto& held : heldChecks)
            held->resume(std::unexpected(cancelledError));
    }
    // The held check `index` (counted from 0) ends with `outcome`.
    void answer(std::size_t index, const CheckOutcome& outcome) {
        // The index counts held checks, not all checks. at() throws for one that was not started,
        // which fails the test instead of reading past the end.
        heldChecks.at(index)->resume(outcome);
    }

    bool available = true;
    // By default a check finds version 1.0 installed and nothing newer, so tests that don't care
    // about the result need no setup.
    CheckOutcome checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::upToDate, QStringLiteral("1.0"), {}, {}};
    // A default-constructed expected<void> holds success, so installations succeed unless a test
    // stores an error here.
    std::expected<void, UpdaterError> installResult;
    // Checks, and installations, wait until the test answers them.
    bool holdsChecks = false;
    bool holdsInstallations = false;
    // Whether a Cancel ends the held checks at once (a package manager may be slow to stop).
    bool endsChecksWhenCancelled = true;
    std::vector<std::shared_ptr<ResumeOnce<CheckOutcome>>> heldChecks;
    std::vector<std::shared_ptr<ResumeOnce<bool>>> heldInstallations;
    int checks = 0;
    int cancels = 0;
    std::vector<UpdateInitiator> initiators;
    std::vector<AvailableUpdate> installed;
};

// Puts shows and hides in one list, so a test can compare their order as well as their texts.
// Hides add nothing to cancellable, so the indexes of the two lists drift apart: show, hide, show
// gives three entries in shown and two in cancellable.
class RecordingProgress final : public UpdaterProgress {
public:
    void show(const QString& text, std::function<void()> cancelled) override {
        shown.push_back(text);
        // Must come before the move below, which leaves the parameter in an unspecified state.
        cancellable.push_back(bool(cancelled));
        cancel = std::move(cancelled);
    }
    void hide() override {
        shown.push_back(std::nullopt);
        // Dropping the callback makes a non-empty cancel mean that a window with a Cancel button
        // is up at this moment.
        cancel = {};
    }
    // Each text shown; none: hidden.
    std::vector<std::optional<QString>> shown;
    // For each text shown: whether it came with a Cancel button.
    std::vector<bool> cancellable;
    // The Cancel button shown now, if any.
    std::function<void()> cancel;
};

// Version 1.1, against the 1.0 that the results here give as the current one. The first string has
// the semicolon-separated form of PackageKit's package ids.
const AvailableUpdate newer{QStringLiteral("nimbrel;1.1;amd64;stable"), QStringLiteral("1.1")};

// Holds what an updater is built over. To start from fresh settings or a fresh progress record,
// replace defaults or progress before calling make(), because an updater already made keeps using
// the old objects.
class UpdaterTests : public ::testing::Test {
protected:
    // The updater owns the fake; packages is a plain pointer to the newest one and is good only
    // while that updater lives. With withPackages false the updater gets null and the fake dies on
    // return, so a test must not touch packages then. The clock reads now when it is called, so
    // changing now moves time for an updater that already exists.
    std::unique_ptr<Updater> make(bool withPackages = true) {
        auto fake = std::make_unique<FakeUpdaterPackages>();
        packages = fake.get();
        return std::make_unique<Updater>(defaults, withPackages ? std::move(fake) : nullptr, alerts,
                                         progress, [this] { return now; });
    }

    // Several rounds, because handling one event can queue another, such as the resumption of a
    // waiting coroutine.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<test::InMemoryUserDefaults> defaults =
        std::make_shared<test::InMemoryUserDefaults>();
    RecordingAlerts alerts;
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    FakeUpdaterPackages* packages = nullptr;
    // In seconds, as the steps of 3600 and 86400 in the tests show. Last-check times in the
    // settings are compared with it directly.
    qint64 now = 1'800'000'000;
};

TEST(UpdateCheckIntervals, TheNearestChoiceWithTiesToTheShorterOne) {
    struct Case {
        std::int64_t seconds;
        UpdateCheckInterval expected;
    };
    // The choices are 86400, 604800 and 2592000 seconds. The midpoints are (86400 + 604800) / 2 =
    // 345600 and (604800 + 2592000) / 2 = 1598400; each is tested together with the next second,
    // where the answer flips. Values beyond either end, negative ones included, go to the end they
    // are nearest.
    const Case cases[] = {
        {-5, UpdateCheckInterval::daily},
        {0, UpdateCheckInterval::daily},
        {3600, UpdateCheckInterval::daily},
        {86400, UpdateCheckInterval::daily},
        // Four days: exactly halfway between daily and weekly.
        {345600, UpdateCheckInterval::daily},
        {345601, UpdateCheckInterval::weekly},
        {604800, UpdateCheckInterval::weekly},
        {864000, UpdateCheckInterval::weekly},
        // 18.5 days: exactly halfway between weekly and monthly.
        {1598400, UpdateCheckInterval::weekly},
        {1598401, UpdateCheckInterval::monthly},
        {1814400, UpdateCheckInterval::monthly},
        {2592000, UpdateCheckInterval::monthly},
        {31536000, UpdateCheckInterval::monthly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestUpdateCheckInterval(c.seconds), c.expected) << c.seconds;
}

TEST(UpdateCheckIntervals, SecondsAndTitlesInOrder) {
    const std::vector<std::pair<std::int64_t, QString>> expected{
        {86400, QStringLiteral("Daily")},
        {604800, QStringLiteral("Weekly")},
        {2592000, QStringLiteral("Monthly")}};
    // Collected into a vector and compared whole, so a missing, extra or reordered choice fails as
    // well as a wrong number or title.
    std::vector<std::pair<std::int64_t, QString>> actual;
    for (UpdateCheckInterval interval : allUpdateCheckIntervals)
        actual.emplace_back(updateCheckIntervalSeconds(interval),
                            updateCheckIntervalTitle(interval));
    EXPECT_EQ(actual, expected);
}

TEST_F(UpdaterTests, AutomaticDownloadsAreOffAfterEveryStart) {
    defaults->setValue(Updater::automaticDownloadsKey, true);
    {
        // The scope ends this updater before the next one starts, so the second start can learn
        // about the first only through the settings.
        auto updater = make();
        EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
        // The stored value itself is turned off, not just the getter's answer, so another reader
        // of the settings sees it too.
        EXPECT_EQ(defaults->value(Updater::automaticDownloadsKey), QVariant(false));
    }
    // Written again on the next start, whatever was stored meanwhile (a file keeps text).
    defaults->setValue(Updater::automaticDownloadsKey, QStringLiteral("true"));
    // Without a package manager this time: the reset must not depend on having one. The stored
    // value is now the text "true", which must not switch downloads on either.
    auto again = make(false);
    EXPECT_FALSE(again->automaticallyDownloadsUpdates());
}

TEST_F(UpdaterTests, AStartWithAutomaticDownloadsAlreadyOffWritesNoSettings) {
    // Nothing stored (a first start) and a stored "off" both read as off.
    for (const std::optional<QVariant>& stored :
         {std::optional<QVariant>(), std::optional<QVariant>(QStringLiteral("false"))}) {
        // Fresh settings for each round, so the first round really has nothing stored and the
        // second has only its text.
        defaults = std::make_shared<test::InMemoryUserDefaults>();
        if (stored)
            defaults->setValue(Updater::automaticDownloadsKey, *stored);
        // After the setup's own setValue and before make(), so that writes recorded from here on
        // come from the updater's start.
        defaults->clearWrites();
        auto updater = make();
        EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
        // Starting must not write the "off" that is already in effect, even where it is stored as
        // text and not as a bool.
        EXPECT_TRUE(defaults->writes().empty());
    }
}

TEST_F(UpdaterTests, TheSettingsAreKeptWithOrWithoutAPackageManager) {
    for (const bool withPackages : {true, false}) {
        defaults = std::make_shared<test::InMemoryUserDefaults>();
        {
            auto updater = make(withPackages);
            // Until the user chooses: daily automatic checks.
            EXPECT_TRUE(updater->automaticallyChecksForUpdates());
            EXPECT_EQ(updater->checkInterval(), UpdateCheckInterval::daily);
            // Both calls change a value from its default, true to false and daily to weekly, so
            // one signal is expected for each.
            QSignalSpy changed(updater.get(), &AppUpdates::settingsChanged);
            updater->setAutomaticallyChecksForUpdates(false);
            updater->setCheckInterval(UpdateCheckInterval::weekly);
            EXPECT_EQ(changed.count(), 2);
        }
        auto next = make(withPackages);
        EXPECT_FALSE(next->automaticallyChecksForUpdates());
        EXPECT_EQ(next->checkInterval(), UpdateCheckInterval::weekly);
        // The setting is stored as a number of seconds, 7 * 86400 = 604800, and not as the
        // position of the choice in its list.
        EXPECT_EQ(defaults->value(Updater::checkIntervalKey).toLongLong(), 604800);
    }
}

TEST_F(UpdaterTests, AStoredIntervalReadsAsTheNearestChoice) {
    // Covers numbers and text, since settings read from a file may come back as strings. Ten days
    // (864000) lies 3 days from weekly and 9 from daily; 21 days (1814400) lies 9 from monthly and
    // 14 from weekly. Text that is no number gives the default, daily.
    const std::pair<QVariant, UpdateCheckInterval> cases[] = {
        {QVariant(qlonglong(3600)), UpdateCheckInterval::daily},
        {QVariant(QStringLiteral("864000")), UpdateCheckInterval::weekly},
        {QVariant(qlonglong(1814400)), UpdateCheckInterval::monthly},
        {QVariant(QStringLiteral("garbage")), UpdateCheckInterval::daily},
    };
    for (const auto& [stored, expected] : cases) {
        defaults->setValue(Updater::checkIntervalKey, stored);
        // A new updater for each row, made after the value is stored, so the result holds whether
        // the setting is read at the start or on each call.
        EXPECT_EQ(make()->checkInterval(), expected) << stored.toString().toStdString();
    }
}

TEST_F(UpdaterTests, WithoutAPackageManagerTheCheckSaysWhereUpdatesComeFrom) {
    auto updater = make(false);
    updater->checkForUpdates();
    settle();
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText,
              QStringLiteral("Updates come from your package manager"));
    // No check begins, so no window may flash up before the alert.
    EXPECT_TRUE(progress->shown.empty());
}

TEST_F(UpdaterTests, ACheckThatFindsNothingNewSaysSoAndShowsProgressMeanwhile) {
    auto updater = make();
    updater->checkForUpdates();
    settle();
    EXPECT_EQ(packages->checks, 1);
    // The empty entry at the end proves that the window was taken down again, not merely that it
    // had been shown.
    EXPECT_EQ(progress->shown, (std::vector<std::optional<QString>>{
                                   QStringLiteral("Checking for updates\u2026"), std::nullopt}));
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, QStringLiteral("You\u2019re up to date!"));
    EXPECT_EQ(alerts.presented[0].alert.informativeText,
              QStringLiteral("Nimbrel 1.0 is the newest version available."));
    // A check that finds nothing still counts as made, and its time is what the next automatic
    // check is measured from.
    EXPECT_EQ(defaults->value(Updater::lastCheckKey).toLongLong(), now);
}

TEST_F(UpdaterTests, AFailedCheckIsShownAndLogged) {
    auto updater = make();
    // Set after make(), because packages points at this updater's fake only from then on.
    packages->checkResult = std::unexpected(UpdaterError{QStringLiteral("No network.")});
    LogCapture logged;
    updater->checkForUpdates();
    settle();
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, QStringLiteral("Checking for updates failed"));
    EXPECT_EQ(alerts.presented[0].alert.informativeText, QStringLiteral("No network."));
    // The whole list is compared, so a second log line for the same failure would fail the test
    // too.
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app error: Checking for updates failed: No network.")});
}

TEST_F(UpdaterTests, AnUpdateIsInstalledOnlyWhenTheUserSaysSoThenTheApplicationQuits) {
    auto updater = make();
    packages->checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer};
    QSignalSpy installing(updater.get(), &AppUpdates::installingUpdateChanged);
    updater->checkForUpdates();
    settle();
    ASSERT_EQ(alerts.presented.size(), 1u);
    // Refers into the recorded alerts, so it is read here, before a later check adds another one.
    const Alert& offer = alerts.presented[0].alert;
    EXPECT_EQ(offer.messageText, QStringLiteral("A new version of Nimbrel is available"));
    EXPECT_TRUE(offer.informativeText.startsWith(
        QStringLiteral("Nimbrel 1.1 is available; you have 1.0.")));
    ASSERT_EQ(offer.buttons.size(), 2u);
    EXPECT_EQ(offer.buttons[0].title, QStringLiteral("Install Update"));
    EXPECT_EQ(offer.buttons[1].title, QStringLiteral("Not Now"));

    // "Not Now" installs nothing.
    alerts.respond(1);
    settle();
    EXPECT_TRUE(packages->installed.empty());

    updater->checkForUpdates();
    settle();
    // Started after the second offer is up, so the list below holds just what accepting it logs.
    LogCapture logged;
    // The number is the position of the button in the alert: 0 is "Install Update" and 1 is "Not
    // Now".
    alerts.respond(0);
    settle();
    EXPECT_EQ(packages->installed, std::vector<AvailableUpdate>{newer});
    // Stays true after the installation has ended well, unlike after a failure. That is what turns
    // away the further check below.
    EXPECT_TRUE(updater->isInstallingUpdate());
    EXPECT_EQ(installing.count(), 1);
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app notice: Installing an update; quitting without asking")});
    // No more checks once the new version is in place.
    updater->checkForUpdates();
    settle();
    // One check for the declined offer and one for the accepted one; the third click added none.
    EXPECT_EQ(packages->checks, 2);
}

TEST_F(UpdaterTests, AFailedInstallationIsShownAndTheApplicationStays) {
    auto updater = make();
    packages->checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer};
    packages->installResult = std::unexpected(UpdaterError{QStringLiteral("Not authorized.")});
    updater->checkForUpdates();
    settle();
    alerts.respond(0);
    settle();
    // Index 0 is the offer that was accepted, index 1 the failure that followed it.
    ASSERT_EQ(alerts.presented.size(), 2u);
    EXPECT_EQ(alerts.presented[1].alert.messageText,
              QStringLiteral("The update couldn\u2019t be installed"));
    EXPECT_EQ(alerts.presented[1].alert.informativeText, QStringLiteral("Not authorized."));
    // A failure warns, where the offer before it informed.
    EXPECT_EQ(alerts.presented[1].alert.style, Alert::Style::warning);
    // The flag must drop again, or the updater would go on refusing checks as it does after a
    // successful installation.
    EXPECT_FALSE(updater->isInstallingUpdate());
}

TEST_F(UpdaterTests, ACopyNotInstalledAsAPackageIsNotUpdatedHere) {
    auto updater = make();
    packages->checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::notInstalledAsPackage, {}, {}};
    updater->checkForUpdates();
    settle();
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText,
              QStringLiteral("This copy of Nimbrel can\u2019t be updated here"));
}

TEST_F(UpdaterTests, AutomaticChecksRunWhenDueAndSpeakOnlyOfAnUpdate) {
    auto updater = make();
    // Never checked: due.
    updater->checkAutomaticallyIfDue();
    settle();
    EXPECT_EQ(packages->checks, 1);
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_TRUE(progress->shown.empty());

    // Not due again within the interval.
    now += 3600;
    updater->checkAutomaticallyIfDue();
    settle();
    // 3600 seconds have passed since the first check, less than the daily 86400.
    EXPECT_EQ(packages->checks, 1);

    // Now 3600 + 86400 = 90000 seconds after the first check, which is past the daily interval.
    // The call in between did not check, so it must not have moved the stored time.
    now += 86400;
    packages->checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer};
    updater->checkAutomaticallyIfDue();
    settle();
    EXPECT_EQ(packages->checks, 2);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText,
              QStringLiteral("A new version of Nimbrel is available"));
    // Nothing is installed without the user's answer.
    EXPECT_TRUE(packages->installed.empty());

    // Switched off: never.
    alerts.respond(1);
    updater->setAutomaticallyChecksForUpdates(false);
    // Far past the daily interval, so the switch alone can be what holds the check back.
    now += 10 * 86400;
    updater->checkAutomaticallyIfDue();
    settle();
    EXPECT_EQ(packages->checks, 2);
}

TEST_F(UpdaterTests, ChecksTellThePackageManagerWhoStartedThem) {
    auto updater = make();
    updater->checkForUpdates();
    settle();
    // A check started by the user also sets the time of the last check, so this call finds nothing
    // due.
    updater->checkAutomaticallyIfDue();
    settle();
    // Not due yet: the user's check just ran.
    EXPECT_EQ(packages->initiators, std::vector<UpdateInitiator>{UpdateInitiator::user});
    now += 2 * 86400;
    updater->checkAutomaticallyIfDue();
    settle();
    EXPECT_EQ(packages->initiators,
              (std::vector<UpdateInitiator>{UpdateInitiator::user, UpdateInitiator::automatic}));
}

TEST_F(UpdaterTests, AUserStartedCheckCanBeCancelledAndSaysNothingMore) {
    auto updater = make();
    // Keeps the check suspended, so the updater can be seen while busy and its Cancel can be
    // pressed.
    packages->holdsChecks = true;
    LogCapture logged;
    updater->checkForUpdates();
    settle();
    EXPECT_TRUE(updater->isBusy());
    ASSERT_EQ(progress->shown,
              std::vector<std::optional<QString>>{QStringLiteral("Checking for updates\u2026")});
    // Stops the test here if there is no callback, since calling an empty std::function throws.
    ASSERT_TRUE(progress->cancel);
    // The callback reaches the package manager's cancel(), where the fake ends the held check with
    // cancelledError. settle() then lets the updater's waiting coroutine run to its end.
    progress->cancel();
    settle();
    EXPECT_EQ(packages->cancels, 1);
    EXPECT_FALSE(updater->isBusy());
    EXPECT_EQ(progress->shown.back(), std::nullopt);
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app notice: Checking for updates was cancelled")});

    // The next check runs and tells its result.
    packages->holdsChecks = false;
    updater->checkForUpdates();
    settle();
    EXPECT_EQ(packages->checks, 2);
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, QStringLiteral("You\u2019re up to date!"));
}

TEST_F(UpdaterTests, ACancelledCheckLeavesTheTimeOfTheLastCheck) {
    // Started by the user, or an automatic check the user joined; never checked before, or
    // checked two days ago (due again).
    const std::optional<qint64> lastChecks[] = {std::nullopt, now - 2 * 86400};
    // Four combinations in all. Each starts from its own settings and updater, so a time stored by
    // one cannot make the next one's check look already done.
    for (const bool joined : {false, true}) {
        for (const std::optional<qint64>& lastCheck : lastChecks) {
            const QString label =
                QStringLiteral("joined %1, last check %2")
                    .arg(joined)
                    .arg(lastCheck ? QString::number(*lastCheck) : QStringLiteral("none"));
            defaults = std::make_shared<test::InMemoryUserDefaults>();
            if (lastCheck)
                defaults->setValue(Updater::lastCheckKey, qlonglong(*lastCheck));
            // Read back instead of built from lastCheck, so the case with nothing stored is
            // compared as an invalid QVariant and a written 0 would be noticed.
            const QVariant stored = defaults->value(Updater::lastCheckKey);
            auto updater = make();
            packages->holdsChecks = true;
            if (joined)
                updater->checkAutomaticallyIfDue();
            // There is no settle() after the automatic start, so the updater must know that a
            // check is under way as soon as that call returns. Otherwise this would start a second
            // one and the count below would be 2.
            updater->checkForUpdates();
            settle();
            ASSERT_EQ(packages->checks, 1) << label.toStdString();
            ASSERT_TRUE(progress->cancel) << label.toStdString();
            progress->cancel();
            settle();
            EXPECT_FALSE(updater->isBusy()) << label.toStdString();
            EXPECT_EQ(defaults->value(Updater::lastCheckKey), stored) << label.toStdString();
            // It checked nothing: the automatic check is still due.
            packages->holdsChecks = false;
            updater->checkAutomaticallyIfDue();
            settle();
            // The second check proves the point from the outside: had the cancelled one been
            // recorded at now, zero seconds would have passed and this one would not run.
            EXPECT_EQ(packages->checks, 2) << label.toStdString();
            EXPECT_EQ(defaults->value(Updater::lastCheckKey).toLongLong(), now)
                << label.toStdString();
            EXPECT_TRUE(alerts.presented.empty()) << label.toStdString();
        }
    }
}

TEST_F(UpdaterTests, CheckForUpdatesDuringAnAutomaticCheckJoinsIt) {
    // Travels inside a successful result, in staleLists: the check did answer, but from package
    // lists that could not be refreshed.
    const UpdaterError stale{
        QStringLiteral("The package lists couldn\u2019t be refreshed: Cannot reach the server")};
    const UpdateCheckResult upToDate{
        UpdateCheckResult::Kind::upToDate, QStringLiteral("1.0"), {}, {}};
    const UpdateCheckResult available{
        UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer, {}};
    // Copies that differ from the plain results in staleLists alone, so any difference in what the
    // user sees comes from that field.
    UpdateCheckResult staleUpToDate = upToDate;
    staleUpToDate.staleLists = stale;
    UpdateCheckResult staleAvailable = available;
    staleAvailable.staleLists = stale;
    struct Case {
        CheckOutcome outcome;
        // Whether the user joined the check.
        bool joined;
        // The alert then shown, if any: its message and informative text.
        std::optional<std::pair<QString, QString>> shown;
    };
    const QString failedMessage = QStringLiteral("Checking for updates failed");
    const QString offerMessage = QStringLiteral("A new version of Nimbrel is available");
    // Where an offer is expected its informative text is left empty here, and the loop below does
    // not compare it. The unjoined rows show the contrast: a stale "up to date" is an error to a
    // user who asked and silence to one who didn't.
    const Case cases[] = {
        {upToDate, true,
         std::pair(QStringLiteral("You\u2019re up to date!"),
                   QStringLiteral("Nimbrel 1.0 is the newest version available."))},
        {available, true, std::pair(offerMessage, QString())},
        {std::unexpected(UpdaterError{QStringLiteral("No network.")}), true,
         std::pair(failedMessage, QStringLiteral("No network."))},
        // The old lists cannot tell the user that nothing is new; an update they show is there.
        {staleUpToDate, true, std::pair(failedMessage, stale.localizedDescription)},
        {staleAvailable, true, std::pair(offerMessage, QString())},
        // Not joined: only an update is told.
        {upToDate, false, std::nullopt},
        {staleUpToDate, false, std::nullopt},
        {staleAvailable, false, std::pair(offerMessage, QString())},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string label = "case " + std::to_string(index++);
        alerts.presented.clear();
        // With no last check stored, the automatic check is due in each row. This and the new
        // progress record must be in place before make() takes them.
        defaults = std::make_shared<test::InMemoryUserDefaults>();
        progress = std::make_shared<RecordingProgress>();
        auto updater = make();
        packages->holdsChecks = true;
        updater->checkAutomaticallyIfDue();
        settle();
        ASSERT_EQ(packages->checks, 1) << label;
        EXPECT_TRUE(progress->shown.empty()) << label;
        if (c.joined) {
            // Each click brings the check's window (with its Cancel) forward; no second check
            // starts.
            for (int click = 0; click < 2; ++click) {
                updater->checkForUpdates();
                settle();
            }
            EXPECT_EQ(packages->checks, 1) << label;
            // Two equal entries, one for each click. The automatic start added none, so the window
            // first appears when the user joins.
            EXPECT_EQ(progress->shown, (std::vector<std::optional<QString>>(
                                           2, QStringLiteral("Checking for updates\u2026"))))
                << label;
            EXPECT_EQ(progress->cancellable, (std::vector<bool>{true, true})) << label;
        }
        // Index 0, since joining started no check of its own and a single one is held.
        packages->answer(0, c.outcome);
        settle();
        EXPECT_FALSE(updater->isBusy()) << label;
        if (c.joined) {
            ASSERT_FALSE(progress->shown.empty()) << label;
            EXPECT_EQ(progress->shown.back(), std::nullopt) << label;
        } else {
            // Not even a hide is recorded, because the check never had a window.
            EXPECT_TRUE(progress->shown.empty()) << label;
        }
        if (!c.shown) {
            EXPECT_TRUE(alerts.presented.empty()) << label;
            continue;
        }
        ASSERT_EQ(alerts.presented.size(), 1u) << label;
        EXPECT_EQ(alerts.presented[0].alert.messageText, c.shown->first) << label;
        // The offer's text is skipped here; another test checks how it begins.
        if (c.shown->first != offerMessage) {
            EXPECT_EQ(alerts.presented[0].alert.informativeText, c.shown->second) << label;
        }
    }
}

TEST_F(UpdaterTests, ACancelEndsTheCheckAtOnceAndTheOldOneNeverTouchesTheNext) {
    auto updater = make();
    packages->holdsChecks = true;
    // The package manager is slow to stop: the cancelled check's answer comes late.
    packages->endsChecksWhenCancelled = false;
    LogCapture logged;
    updater->checkForUpdates();
    settle();
    ASSERT_TRUE(progress->cancel);
    // A copy, because the field is emptied when the window hides and is overwritten when the next
    // check shows its own.
    const std::function<void()> firstCancel = progress->cancel;
    firstCancel();
    settle();
    EXPECT_EQ(packages->cancels, 1);
    // The fake's check is still suspended at this point. The updater is free because it stopped
    // waiting, not because the package manager answered.
    EXPECT_FALSE(updater->isBusy());
    EXPECT_EQ(progress->shown.back(), std::nullopt);
    EXPECT_EQ(logged.lines(), std::vector<QString>{QStringLiteral(
                                  "app notice: Checking for updates was cancelled")});

    // A click starts a new check at once, with its own window.
    updater->checkForUpdates();
    settle();
    // Two checks are now held at once: index 0 is the cancelled one, index 1 the new one.
    EXPECT_EQ(packages->checks, 2);
    EXPECT_TRUE(updater->isBusy());
    EXPECT_EQ(progress->shown.back(), QStringLiteral("Checking for updates\u2026"));
    // The old check's Cancel, pressed again, and its late answer leave the new check alone.
    firstCancel();
    // The late answer reports an update on purpose. If it were taken for the new check's result,
    // an offer would appear and the asserts below would catch it.
    packages->answer(
        0, UpdateCheckResult{
               UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer, {}});
    settle();
    // Still the one from the first press; a second would have cancelled the new check by mistake.
    EXPECT_EQ(packages->cancels, 1);
    EXPECT_TRUE(updater->isBusy());
    EXPECT_EQ(progress->shown.back(), QStringLiteral("Checking for updates\u2026"));
    EXPECT_TRUE(alerts.presented.empty());
    // A late answer to a cancelled check must not count as a check made, or the next automatic one
    // would be put off.
    EXPECT_FALSE(defaults->value(Updater::lastCheckKey).isValid());

    // The new check ends in the ordinary way, with the fake's default result, and is the first to
    // store a time.
    packages->answer(1, packages->checkResult);
    settle();
    EXPECT_FALSE(updater->isBusy());
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, QStringLiteral("You\u2019re up to date!"));
    EXPECT_EQ(defaults->value(Updater::lastCheckKey).toLongLong(), now);
}

TEST_F(UpdaterTests, CheckForUpdatesDuringAnInstallationBringsItsWindowForward) {
    auto updater = make();
    packages->checkResult = UpdateCheckResult{
        UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer, {}};
    // Keeps the installation suspended after the offer is accepted, so its window is still up when
    // the next calls come.
    packages->holdsInstallations = true;
    updater->checkForUpdates();
    settle();
    alerts.respond(0);
    settle();
    ASSERT_EQ(packages->heldInstallations.size(), 1u);
    const std::vector<std::optional<QString>> installing{
        QStringLiteral("Checking for updates\u2026"), std::nullopt,
        QStringLiteral("Installing the update\u2026")};
    EXPECT_EQ(progress->shown, installing);
    // Both kinds of start are tried during the installation. The user's click shows the window
    // again; the automatic one adds nothing, which is why a single entry is appended to the
    // expected list below.
    updater->checkForUpdates();
    updater->checkAutomaticallyIfDue();
    settle();
    // No check: the installation's window, still without a Cancel, came forward.
    EXPECT_EQ(packages->checks, 1);
    std::vector<std::optional<QString>> forward = installing;
    forward.push_back(QStringLiteral("Installing the update\u2026"));
    EXPECT_EQ(progress->shown, forward);
    // Three shows: the check with its Cancel, the installation, and the installation brought
    // forward. The hide between the first two has no entry here.
    EXPECT_EQ(progress->cancellable, (std::vector<bool>{true, false, false}));
    // Ends the wait; success comes from installResult, which was left at its default.
    packages->heldInstallations[0]->resume(true);
    settle();
    EXPECT_TRUE(updater->isInstallingUpdate());
}

TEST_F(UpdaterTests, OnlyACheckCanBeCancelledNotAnInstallation) {
    auto updater = make();
    packages->checkResult =
        UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0"), newer};
    updater->checkForUpdates();
    settle();
    alerts.respond(0);
    settle();
    EXPECT_EQ(packages->installed, std::vector<AvailableUpdate>{newer});
    // The installation's progress offers no Cancel: the package manager cannot stop halfway
    // through unpacking.
    EXPECT_EQ(progress->shown, (std::vector<std::optional<QString>>{
                                   QStringLiteral("Checking for updates\u2026"), std::nullopt,
                                   QStringLiteral("Installing the update\u2026"), std::nullopt}));
    // One entry for each of the two windows; the two hides in the list above have none.
    EXPECT_EQ(progress->cancellable, (std::vector<bool>{true, false}));
}

TEST_F(UpdaterTests, TheUpdateDialogsInformAndFailuresWarn) {
    struct Case {
        // Applied to the fake after make(), since each row gets a new updater and with it a new
        // fake.
        std::function<void(FakeUpdaterPackages&)> set;
        QString message;
        Alert::Style style;
    };
    // The first row changes nothing and so gets the default, up to date. The third keeps the fake
    // but makes it unavailable, which must read to the user the same as having no package manager
    // at all.
    const Case cases[] = {
        {[](FakeUpdaterPackages&) {}, QStringLiteral("You\u2019re up to date!"),
         Alert::Style::information},
        {[](FakeUpdaterPackages& p) {
             p.checkResult = UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable,
                                               QStringLiteral("1.0"), newer};
         },
         QStringLiteral("A new version of Nimbrel is available"), Alert::Style::information},
        {[](FakeUpdaterPackages& p) { p.available = false; },
         QStringLiteral("Updates come from your package manager"), Alert::Style::information},
        {[](FakeUpdaterPackages& p) {
             p.checkResult = std::unexpected(UpdaterError{QStringLiteral("No network.")});
         },
         QStringLiteral("Checking for updates failed"), Alert::Style::warning},
        {[](FakeUpdaterPackages& p) {
             p.checkResult =
                 UpdateCheckResult{UpdateCheckResult::Kind::notInstalledAsPackage, {}, {}};
         },
         QStringLiteral("This copy of Nimbrel can\u2019t be updated here"), Alert::Style::warning},
    };
    for (const Case& c : cases) {
        alerts.presented.clear();
        auto updater = make();
        // The updater already exists here, so the row about availability passes only if the
        // updater asks when the check starts and not once at construction.
        c.set(*packages);
        updater->checkForUpdates();
        settle();
        ASSERT_EQ(alerts.presented.size(), 1u) << c.message.toStdString();
        EXPECT_EQ(alerts.presented[0].alert.messageText, c.message);
        EXPECT_EQ(alerts.presented[0].alert.style, c.style) << c.message.toStdString();
    }
}

TEST(ProgressDialogUpdaterProgressTests, ACheckOffersCancelAnInstallationDoesNot) {
    ProgressDialogUpdaterProgress progress;
    int cancels = 0;
    progress.show(QStringLiteral("Checking for updates\u2026"), [&cancels] { ++cancels; });
    QProgressDialog* dialog = nullptr;
    // The dialog is not exposed, so it is looked for among the application's top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QProgressDialog*>(widget))
            dialog = found;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Checking for updates\u2026"));
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // A click both calls the callback and hides the dialog before it returns; no events are
    // processed in between.
    cancel->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog->isVisible());

    // Installing cannot be cancelled: no button, and closing the window stops nothing.
    progress.show(QStringLiteral("Installing the update\u2026"), {});
    // The pointer found earlier is used again, so this relies on the one dialog being kept and
    // reused for the next show.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QPushButton*>(), nullptr);
    // Does what closing the window would. The count stays at 1, so the callback of the earlier
    // check must have been let go when this show came without one.
    dialog->cancel();
    EXPECT_EQ(cancels, 1);
    progress.hide();
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
} // namespace nimbrel
