// How long opening the status menu takes with 10 and with 500 profiles: from the click on the
// tray icon until the open menu has painted, with everything the menu does on opening (the
// helper's registration read again, the menu built afresh from the models). The goal: 500
// profiles take at most twice as long as 10.
//
// Offscreen (QT_QPA_PLATFORM=offscreen unless set otherwise). On a machine that runs other work,
// two timings taken minutes apart are not comparable, so the two menus are opened in pairs, back
// to back in alternating order, each timed by the processor time of this thread; the ratio
// reported is the median of the pairs' ratios, the times the medians of each.
//
// Prints one line of the table that bench/ui-run shows:
//   operation | ms at 10 | ms at 500 | ratio | goal
// and exits non-zero when the ratio is over its goal. Run through bench/ui-run. Arguments, as
// the other user interface benchmarks take them: the number of pairs timed, and a text that
// picks the operation when its name holds it (nothing is measured otherwise).

#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "Nimbrel/StatusMenu/TrayHost.h"

#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include "bench/BenchProfiles.h"
#include "bench/ThreadCpuTimer.h"
#include "bench/UiBenchmarkArguments.h"
#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace nimbrel;

constexpr const char* operation = "open the status menu (build and show)";
constexpr int defaultPairs = 60;
constexpr int warmUps = 5;
constexpr double goal = 2.0;

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "StatusMenuBenchmark: %s\n", what);
    std::exit(1);
}

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The application's status item over its real models, the helper and the desktop faked, with
// `profileCount` enabled profiles.
class StatusMenuWith {
public:
    StatusMenuWith(const QString& folder, int profileCount) {
        const int custom = profileCount - int(BuiltInProfiles::all().size());
        const ProfileStore store(folder + QStringLiteral("/Profiles-%1.json").arg(profileCount));
        if (!store.save(ProfileLibrary(bench::customProfiles(custom))))
            giveUp("could not write the profiles file");
        profiles = std::make_unique<ProfilesController>(store);
        if (int(profiles->profiles().size()) != profileCount)
            giveUp("the profiles file did not load");
        services.daemon = ServiceStatus::enabled;
        setup = std::make_unique<AppSetup>(services);
        // A tray icon at the right end of a panel along the top of the screen, as a desktop
        // shows it, that pops the menu up where the controller places it.
        auto panel = std::make_unique<FakeTrayHost>();
        panel->iconRect = QRect(QPoint(760, 4), QSize(24, 24));
        panel->popsUpMenu = true;
        tray = panel.get();
        StatusItemEnvironment environment;
        environment.tray = std::move(panel);
        environment.interfaceName = [](const QString& name) { return name; };
        controller = std::make_unique<StatusItemController>(
            conditioning, *profiles, *setup, preferences, notifier, [] {}, [] {}, [] {},
            std::move(environment));
        controller->menu().installEventFilter(&counter);
        // Conditioning is off: every row can be chosen.
        conditioning.refresh();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        if (!controller->currentModel().rowsAreEnabled)
            giveUp("the rows are not enabled");
    }

    // Milliseconds of this thread from the click on the icon to the open menu's first paint.
    double open() {
        const int paintsBefore = counter.paints;
        const bench::ThreadCpuTimer timer;
        tray->onActivated(tray->iconRect.center());
        for (int i = 0; i < 1000 && counter.paints == paintsBefore; ++i)
            QCoreApplication::processEvents();
        const double milliseconds = timer.elapsedMilliseconds();
        if (!controller->menu().isVisible() || counter.paints == paintsBefore)
            giveUp("the menu did not open");
        controller->menu().hide();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return milliseconds;
    }

    std::size_t rowsMade() const { return controller->rowViews().size(); }

private:
    test::FakeHelper helper;
    ConditioningController conditioning{helper};
    std::unique_ptr<ProfilesController> profiles;
    AppPreferences preferences{std::make_shared<test::InMemoryUserDefaults>()};
    test::FakeServiceManager services;
    std::unique_ptr<AppSetup> setup;
    ConditioningNotifier notifier{std::make_shared<test::FakeNotifications>()};
    FakeTrayHost* tray = nullptr;
    PaintCounter counter;
    std::unique_ptr<StatusItemController> controller;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bench::UiBenchmarkArguments arguments(argc, argv, defaultPairs);
    if (!arguments.picks(operation))
        return 0;
    const int pairs = arguments.rounds;
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    if (!folder.isValid())
        giveUp("no temporary folder");

    StatusMenuWith few(folder.path(), 10);
    StatusMenuWith many(folder.path(), 500);
    for (int i = 0; i < warmUps; ++i) {
        few.open();
        many.open();
    }

    std::vector<double> fewTimes, manyTimes, ratios;
    for (int i = 0; i < pairs; ++i) {
        double fewTime = 0;
        double manyTime = 0;
        if (i % 2 == 0) {
            fewTime = few.open();
            manyTime = many.open();
        } else {
            manyTime = many.open();
            fewTime = few.open();
        }
        fewTimes.push_back(fewTime);
        manyTimes.push_back(manyTime);
        ratios.push_back(manyTime / fewTime);
    }

    const double ratio = bench::median(ratios);
    std::printf("%s | %.2f | %.2f | %.2f | goal ≤ %g\n", operation, bench::median(fewTimes),
                bench::median(manyTimes), ratio, goal);
    std::fprintf(stderr, "StatusMenuBenchmark: %zu and %zu rows made on screen, %d pairs\n",
                 few.rowsMade(), many.rowsMade(), pairs);
    return ratio <= goal ? 0 : 1;
}
