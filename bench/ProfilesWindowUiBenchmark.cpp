// How long the profiles window takes for what a user does in it, with 10 profiles and with 500
// (the nine built-in ones and 1 or 491 custom ones), side by side in one run: selecting a row,
// checking a row's box and undoing it, a keystroke and the end of an edit in the form, and
// showing the window. Each operation includes everything it sets off until the event queue is
// empty again: the lists' re-renders and the painting of the window.
//
// On a machine that runs other work, two timings taken minutes apart are not comparable, so the
// two windows are timed in pairs, back to back in alternating order, each by the processor time
// of this thread; the times printed are the medians, the ratio is the median of the pairs'
// ratios.
//
// Run through bench/ui-run, which builds this in release mode and runs it offscreen. Prints one
// line per operation: operation | ms at 10 | ms at 500 | ratio | goal; exits non-zero when a
// ratio is over its goal. A last line without a goal gives the part of two of them that is the
// write of the profiles file. Arguments: the number of timed rounds, and a text that picks the
// operations whose names hold it.

#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/ConditioningEngine.h"
#include "NimbrelCore/AppModels/HelperClientError.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/AppModels/UserDefaults.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileLibrary.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "bench/ThreadCpuTimer.h"
#include "bench/UiBenchmarkArguments.h"
#include "tests/AppModels/InMemoryUserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace nimbrel;

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "ProfilesWindowBenchmark: %s\n", what);
    std::exit(2);
}

// The helper is never asked anything here; any request fails at once.
class SilentEngine final : public ConditioningEngine {
public:
    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration) override { return fail(); }
    QCoro::Task<Result<EngineStatus>> disable() override { return fail(); }
    QCoro::Task<Result<EngineStatus>> status() override { return fail(); }

private:
    static QCoro::Task<Result<EngineStatus>> fail() {
        co_return std::unexpected(Error(HelperClientError::timedOut()));
    }
};

// A folder in memory when there is one: the time a disk takes to flush the saved file is the
// disk's, not this program's, and varies far more than the work measured here.
QString temporaryFolderTemplate() {
    const QFileInfo shared(QStringLiteral("/dev/shm"));
    if (shared.isDir() && shared.isWritable())
        return QStringLiteral("/dev/shm/nimbrel-ui-bench-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/nimbrel-ui-bench-XXXXXX");
}

Profile customProfile(int number) {
    Profile profile;
    profile.id = QUuid::fromString(
        QStringLiteral("CCCCCCCC-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
    profile.name = QStringLiteral("Bulk profile %1").arg(number, 3, 10, QLatin1Char('0'));
    profile.downlink = {Bandwidth{10 + double(number % 40), BandwidthUnit::mbps}, 20 + number % 80,
                        0};
    profile.uplink = {Bandwidth{2 + double(number % 9), BandwidthUnit::mbps}, 20, 0.5};
    return profile;
}

// Runs everything queued: the observation loops' re-runs, the re-renders they cause and the
// painting that follows.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Presses and releases the left button at a point of `root`, on whatever widget is there.
void clickAt(QWidget* root, QPoint point) {
    QWidget* target = root->childAt(point);
    if (!target)
        target = root;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, point));
}

// One profiles window over a library of `customCount` custom profiles.
struct World {
    explicit World(int customCount) {
        if (!directory.isValid())
            giveUp("cannot make a temporary folder");
        std::vector<Profile> custom;
        for (int i = 1; i <= customCount; ++i)
            custom.push_back(customProfile(i));
        file = directory.filePath(QStringLiteral("Nimbrel/Profiles.json"));
        if (!ProfileStore(file).save(ProfileLibrary(custom, {})))
            giveUp("cannot write a profiles file");
        profiles = std::make_unique<ProfilesController>(ProfileStore(file));
        // A store of its own that has saved once, as the controller's has after one change.
        store = std::make_unique<ProfileStore>(file);
        if (!store->save(profiles->library()))
            giveUp("cannot write a profiles file");
        if (profiles->profiles().size() != std::size_t(customCount) + 9)
            giveUp("the profiles file did not load");
        editor = std::make_unique<ProfileEditorModel>(*profiles, conditioning);
        firstCustomID = custom.front().id;
        windows = std::make_unique<ProfilesWindowController>(
            *editor, ProfilesWindowServices{nullptr, nullptr, nullptr, nullptr, &defaults});
        windows->present();
        settle();
    }

    int profileCount() const { return int(profiles->profiles().size()); }

    QAbstractItemView* outline() const { return windows->sidebar()->outlineView(); }

    // The middle of a profile's row in the list's viewport, found through what assistive
    // technologies read of the row (its name first).
    QPoint rowCentre(const Profile& profile) const {
        QAbstractItemView* view = outline();
        const QString prefix = profile.name + QStringLiteral(", ");
        for (int y = 0; y < view->viewport()->height(); y += 4) {
            const QModelIndex index = view->indexAt(QPoint(60, y));
            if (index.data(Qt::AccessibleTextRole).toString().startsWith(prefix))
                return view->visualRect(index).center();
        }
        giveUp("a profile's row is not on the screen");
    }

    QTemporaryDir directory{temporaryFolderTemplate()};
    QString file;
    SilentEngine engine;
    ConditioningController conditioning{engine};
    std::unique_ptr<ProfilesController> profiles;
    std::unique_ptr<ProfileStore> store;
    std::unique_ptr<ProfileEditorModel> editor;
    test::InMemoryUserDefaults defaults;
    std::unique_ptr<ProfilesWindowController> windows;
    QUuid firstCustomID;
    // Where the next click goes, found before it is timed.
    QPoint target;
};

struct Measurement {
    const char* operation;
    double small = 0;
    double large = 0;
    double ratio = 0;
    double goal = 0;
};

// Times `operation` on both windows, `rounds` pairs in alternating order. `prepare` runs
// before each timed call, untimed.
Measurement measure(const char* name, double goal, World& small, World& large, int rounds,
                    const std::function<void(World&, int round)>& operation,
                    const std::function<void(World&, int round)>& prepare = {}) {
    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    std::vector<double> ratios;
    const auto timed = [&](World& world, int round) {
        if (prepare)
            prepare(world, round);
        settle();
        const bench::ThreadCpuTimer timer;
        operation(world, round);
        settle();
        return timer.elapsedMilliseconds();
    };
    // The first rounds warm caches (fonts, glyphs, styles) and are not counted.
    const int warmUp = 3;
    for (int round = 0; round < rounds + warmUp; ++round) {
        double smallTime = 0;
        double largeTime = 0;
        if (round % 2 == 0) {
            smallTime = timed(small, round);
            largeTime = timed(large, round);
        } else {
            largeTime = timed(large, round);
            smallTime = timed(small, round);
        }
        if (round < warmUp)
            continue;
        smallTimes.push_back(smallTime);
        largeTimes.push_back(largeTime);
        ratios.push_back(largeTime / smallTime);
    }
    return {name, bench::median(smallTimes), bench::median(largeTimes), bench::median(ratios),
            goal};
}

// ---- the operations; each checks that it did what it says

// Two built-in rows near the top, in turns.
const Profile& selectedInRound(int round) {
    return BuiltInProfiles::all().at(std::size_t(1 + round % 2));
}

void findRowToSelect(World& world, int round) {
    world.target = world.rowCentre(selectedInRound(round));
}

void selectRow(World& world, int round) {
    clickAt(world.outline()->viewport(), world.target);
    if (world.editor->selection() != selectedInRound(round).id)
        giveUp("a click on a row did not select its profile");
}

const Profile& toggled() {
    return BuiltInProfiles::all().at(4);
}

void findCheckBox(World& world, int) {
    // The check box sits at the leading edge of the row.
    const int boxWidth = world.outline()->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    world.target = QPoint(10 + boxWidth / 2, world.rowCentre(toggled()).y());
}

void toggleAndUndo(World& world, int) {
    const Profile& target = toggled();
    const bool wasEnabled = world.editor->isEnabled(target.id);
    clickAt(world.outline()->viewport(), world.target);
    settle();
    if (world.editor->isEnabled(target.id) == wasEnabled)
        giveUp("a click on a row's check box did not toggle its profile");
    world.windows->window()->undoStack()->undo();
    settle();
    if (world.editor->isEnabled(target.id) != wasEnabled)
        giveUp("undo did not toggle the profile back");
}

QLineEdit* focusedNameField(World& world) {
    QLineEdit* field = world.windows->detail()->nameField();
    if (world.editor->selection() != world.firstCustomID) {
        world.editor->setSelection(world.firstCustomID);
        settle();
    }
    QApplication::setActiveWindow(world.windows->window());
    field->setFocus();
    settle();
    return field;
}

// Odd rounds add a letter to the name, even rounds take it away again.
void keystroke(World& world, int round) {
    QLineEdit* field = world.windows->detail()->nameField();
    const QString before = field->text();
    if (round % 2 == 0)
        QTest::keyClick(field, Qt::Key_X);
    else
        QTest::keyClick(field, Qt::Key_Backspace);
    if (field->text() == before)
        giveUp("a keystroke did not change the name field");
}

void endEditing(World& world, int) {
    QLineEdit* field = world.windows->detail()->nameField();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    if (world.profiles->profile(world.firstCustomID)->name != field->text())
        giveUp("the end of editing did not save the name");
}

void showWindow(World& world, int) {
    world.windows->present();
    settle();
    if (!world.windows->window()->isVisible())
        giveUp("the window did not show");
}

void hideWindow(World& world, int) {
    world.windows->window()->hide();
}

std::unique_ptr<ProfilesWindowController> freshWindow;

void buildAndShowWindow(World& world, int) {
    freshWindow = std::make_unique<ProfilesWindowController>(
        *world.editor, ProfilesWindowServices{nullptr, nullptr, nullptr, nullptr, &world.defaults});
    freshWindow->present();
    settle();
    if (!freshWindow->window()->isVisible())
        giveUp("the new window did not show");
}

void dropFreshWindow(World&, int) {
    freshWindow.reset();
}

// Not an operation of its own: every change the library accepts writes the whole profiles file
// on the main thread before it returns, so toggling (twice, with the undo) and ending an edit
// (once) include this. Written by a store that saved the same profiles before, as a toggle's is.
void writeProfilesFile(World& world, int) {
    if (!world.store->save(world.profiles->library()))
        giveUp("cannot write the profiles file");
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    const bench::UiBenchmarkArguments arguments(argc, argv, 41);
    const int rounds = arguments.rounds;

    World small(1);
    World large(491);
    if (small.profileCount() != 10 || large.profileCount() != 500)
        giveUp("the libraries do not hold 10 and 500 profiles");

    struct Operation {
        const char* name;
        double goal;
        int rounds;
        std::function<void(World&, int)> run;
        std::function<void(World&, int)> prepare;
    };
    const Operation operations[] = {
        {"select a profile in the sidebar", 1.5, rounds, selectRow, findRowToSelect},
        {"toggle a profile's check box, and undo it", 1.5, rounds, toggleAndUndo, findCheckBox},
        {"a keystroke in the form", 1.5, rounds, keystroke,
         [](World& world, int) { (void)focusedNameField(world); }},
        {"an end of editing in the form", 1.5, rounds, endEditing,
         [](World& world, int round) {
             (void)focusedNameField(world);
             keystroke(world, round);
         }},
        {"show the profiles window", 3, rounds, showWindow, hideWindow},
        {"build and show the profiles window", 3,
         std::max(bench::UiBenchmarkArguments::minimumRounds, rounds / 4), buildAndShowWindow,
         dropFreshWindow},
        // No goal: a part of toggling and of ending an edit, shown to tell it apart.
        {"of which: write the profiles file", 0, rounds, writeProfilesFile, {}},
    };
    std::vector<Measurement> results;
    for (const Operation& operation : operations) {
        if (arguments.picks(operation.name))
            results.push_back(measure(operation.name, operation.goal, small, large,
                                      operation.rounds, operation.run, operation.prepare));
    }

    std::printf("processor time of the UI thread, median of %d rounds\n", rounds);
    std::printf("operation | ms at %d | ms at %d | ratio | goal\n", small.profileCount(),
                large.profileCount());
    bool met = true;
    for (const Measurement& m : results) {
        if (m.goal <= 0) {
            std::printf("%s | %.2f | %.2f | %.2f | no goal\n", m.operation, m.small, m.large,
                        m.ratio);
            continue;
        }
        std::printf("%s | %.2f | %.2f | %.2f | goal \u2264 %g\n", m.operation, m.small, m.large,
                    m.ratio, m.goal);
        met = met && m.ratio <= m.goal;
    }
    std::fflush(stdout);
    // The last window built must go while the library it shows and the application still exist.
    freshWindow.reset();
    return met ? 0 : 1;
}
