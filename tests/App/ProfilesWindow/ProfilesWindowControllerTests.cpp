/*
 * Runs the whole profiles window on a test editor model, with recorders in place of alerts, file
 * panels, beeps and announcements. A test gives a command, reads what was recorded and, where a
 * question was asked, answers it itself by calling the recorder or the panel's completion. The
 * controller is built on first use, so saved settings can be put in place beforehand. Window
 * geometry, closing, undo, the enabled state of actions, delete, import, export and failed saves
 * are covered in turn. Where the outcome hangs on a queued update, processEvents() runs before the
 * check.
 */
#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/FilePanels.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/QtWarningCapture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

const Profile first = custom(1, u"First"_qs);
const Profile second = custom(2, u"Second"_qs);

// Only builds the address. Nothing is created, so a test can use it for a file that must not
// exist.
QUrl fileURL(const QString& name) {
    return QUrl::fromLocalFile(test::testDirectory() + QLatin1Char('/') + name);
}

class ProfilesWindowControllerTests : public ::testing::Test {
protected:
    // EXPECT_TRUE and not ASSERT_TRUE, because the fatal form contains a return that a constructor
    // doesn't accept.
    ProfilesWindowControllerTests() {
        for (const Profile& profile : {first, second})
            EXPECT_TRUE(models.profiles.add(profile).has_value());
    }

    // Gives a new controller at each call, built on the same editor, recorders and defaults. It
    // gets their addresses, so it must not outlive the fixture.
    std::unique_ptr<ProfilesWindowController> makeController() {
        return std::make_unique<ProfilesWindowController>(
            models.editor,
            ProfilesWindowServices{&alerts, &panels, &beeper, &announcer, &defaults});
    }

    // Built at the first call and reused afterwards. A test that needs saved defaults sets them
    // before it calls this.
    ProfilesWindowController& controller() {
        if (!m_controller)
            m_controller = makeController();
        return *m_controller;
    }

    // The message and informative texts of every alert shown, in order.
    std::vector<std::pair<QString, QString>> alertTexts() const {
        std::vector<std::pair<QString, QString>> texts;
        for (const auto& presented : alerts.presented)
            texts.emplace_back(presented.alert.messageText, presented.alert.informativeText);
        return texts;
    }

    // The fixture owns everything the controller points to, and the tests read the results
    // straight from these members.
    test::EditorModels models;
    RecordingAlerts alerts;
    RecordingFilePanels panels;
    RecordingBeeper beeper;
    RecordingAnnouncer announcer;
    test::InMemoryUserDefaults defaults;

private:
    // Declared last, so it is destroyed first, while the editor, the recorders and the defaults it
    // uses still exist.
    std::unique_ptr<ProfilesWindowController> m_controller;
};

// ---- the window and its place

TEST_F(ProfilesWindowControllerTests, FirstShowingIsCentredAtContentSizeWithA260PointSidebar) {
    ProfilesWindowController& windows = controller();
    const QSize content = windows.contentSize();
    EXPECT_GE(content.width(), 600 + 401);
    EXPECT_GE(content.height(), 660);
    // 401 is the sidebar's largest width, 400, plus 1 for the divider. Even with the sidebar at
    // its widest, the detail side keeps its minimum.
    EXPECT_EQ(content.width(), windows.detail()->minimumWidth() + 401);

    windows.present();
    processEvents();
    ProfilesWindow* window = windows.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), content);
    // Minimum and maximum are both the content size, so the user can move the window but not
    // resize it.
    EXPECT_EQ(window->minimumSize(), content);
    EXPECT_EQ(window->maximumSize(), content);
    EXPECT_EQ(window->windowTitle(), u"Profiles"_qs);
    EXPECT_EQ(windows.sidebar()->width(), 260);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The window's top left corner is the centre of the available area less half the content size,
    // in whole pixels.
    EXPECT_EQ(window->pos(),
              available.center() - QPoint(content.width() / 2, content.height() / 2));
}

TEST_F(ProfilesWindowControllerTests, OpeningTheWindowMakesQtWarnNothing) {
    // Qt only warns of what it cannot do (a tab order across two windows) and goes on.
    test::QtWarningCapture qt;
    // Built after the capture starts, so warnings given while the views are set up are caught as
    // well.
    ProfilesWindowController& windows = controller();
    windows.present();
    processEvents();
    models.editor.setSelection(second.id);
    processEvents();
    EXPECT_EQ(qt.warnings(), QStringList());
}

TEST_F(ProfilesWindowControllerTests, TheSplitKeepsItsLimits) {
    ProfilesWindowController& windows = controller();
    EXPECT_EQ(windows.sidebar()->minimumWidth(), 220);
    EXPECT_EQ(windows.sidebar()->maximumWidth(), 400);
    // QSplitter lets a collapsible pane be dragged to nothing in spite of its minimum width, so
    // the limits above hold only with collapsing off.
    EXPECT_FALSE(windows.splitView()->isCollapsible(0));
    EXPECT_FALSE(windows.splitView()->isCollapsible(1));
    windows.present();
    // Asks for less than the sidebar's minimum; the splitter has to stop at 220.
    windows.splitView()->setSizes({100, 2000});
    EXPECT_GE(windows.sidebar()->width(), 220);
    windows.splitView()->setSizes({900, 100});
    EXPECT_LE(windows.sidebar()->width(), 400);
    // With the sidebar at 400 and the divider at 1, the content width leaves exactly the detail's
    // minimum, so neither limit has to give way.
    EXPECT_GE(windows.detail()->width(), windows.detail()->minimumWidth());
}

TEST_F(ProfilesWindowControllerTests, ASavedPlaceIsRestoredAtContentSize) {
    // The saved text is "x y" in screen coordinates and holds no size; the size comes from
    // contentSize() each time.
    defaults.setValue(ProfilesWindowController::frameKey, u"120 80"_qs);
    ProfilesWindowController& windows = controller();
    windows.present();
    processEvents();
    EXPECT_EQ(windows.window()->pos(), QPoint(120, 80));
    EXPECT_EQ(windows.window()->size(), windows.contentSize());

    // Moving the shown window keeps its new place.
    windows.window()->move(150, 90);
    processEvents();
    // The move was made with the window shown, and the new place is written in the same "x y" form
    // that is read when the window opens.
    EXPECT_EQ(defaults.value(ProfilesWindowController::frameKey), QVariant(u"150 90"_qs));
}

TEST_F(ProfilesWindowControllerTests, APlaceOffEveryScreenIsNotRestored) {
    defaults.setValue(ProfilesWindowController::frameKey, u"20000 20000"_qs);
    ProfilesWindowController& windows = controller();
    windows.present();
    // Asks only that the saved place is dropped, not where the window goes instead.
    EXPECT_NE(windows.window()->pos(), QPoint(20000, 20000));
}

TEST_F(ProfilesWindowControllerTests, ASavedDividerIsRespected) {
    {
        // The earlier controller lives only in this block, so it is gone before the second one is
        // built and only the defaults carry the divider over.
        auto earlier = makeController();
        earlier->present();
        // 330 for the sidebar, 1 for the divider and the rest for the detail add up to the content
        // width, so the splitter has nothing to share out and 330 stays exact.
        earlier->splitView()->setSizes({330, earlier->contentSize().width() - 331});
        // The test stores the state itself, so this case is about restoring a divider and doesn't
        // depend on when the controller saves one.
        defaults.setValue(ProfilesWindowController::splitKey, earlier->splitView()->saveState());
    }
    ProfilesWindowController& windows = controller();
    windows.present();
    processEvents();
    EXPECT_EQ(windows.sidebar()->width(), 330);
}

TEST_F(ProfilesWindowControllerTests, ClosingHidesTheWindowAndDoesNotQuit) {
    ProfilesWindowController& windows = controller();
    windows.present();
    processEvents();
    // Qt emits lastWindowClosed when the last window that counts for quitting is closed, and an
    // application may end on it. Both spies have to stay at zero here.
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);

    // Closing ends editing first.
    models.editor.setSelection(first.id);
    processEvents();
    QLineEdit* field = new QLineEdit(windows.detail());
    // A child added to a window already on screen starts hidden, so it is shown before it is given
    // the focus.
    field->show();
    field->setFocus();
    // focusWidget() is the window's own record of its focused child. Unlike hasFocus(), it doesn't
    // need the window to be active, which a test platform may not grant.
    ASSERT_EQ(windows.window()->focusWidget(), field);

    EXPECT_TRUE(windows.window()->close());
    processEvents();
    EXPECT_FALSE(windows.window()->isVisible());
    EXPECT_EQ(lastWindowClosed.count(), 0);
    EXPECT_EQ(aboutToQuit.count(), 0);
    EXPECT_FALSE(field->hasFocus());

    // The controller keeps its window after closing, so present() can show it again.
    windows.present();
    EXPECT_TRUE(windows.window()->isVisible());
}

TEST_F(ProfilesWindowControllerTests, ChildrenFindTheWindowsUndoStack) {
    ProfilesWindowController& windows = controller();
    ASSERT_NE(windows.window()->undoStack(), nullptr);
    EXPECT_EQ(profilesUndoStack(windows.sidebar()), windows.window()->undoStack());
    EXPECT_EQ(profilesUndoStack(windows.detail()->placeholder()), windows.window()->undoStack());
    QWidget elsewhere;
    // A widget outside the profiles window has no undo stack to find, so callers have to be ready
    // for null.
    EXPECT_EQ(profilesUndoStack(&elsewhere), nullptr);
    EXPECT_EQ(windows.sidebar()->delegate(), &windows);
    EXPECT_EQ(windows.detail()->delegate(), &windows);
}

// ---- actions

TEST_F(ProfilesWindowControllerTests, ActionsFollowTheSelection) {
    ProfilesWindowController& windows = controller();
    // One row per kind of selection: a custom profile, a built-in one and none, each with the
    // state expected of the three actions that depend on it.
    struct Case {
        std::optional<QUuid> selection;
        bool duplicate, remove, exportable;
    };
    const Case cases[] = {
        {first.id, true, true, true},
        {builtIn(0).id, true, false, true},
        {std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        models.editor.setSelection(c.selection);
        processEvents();
        EXPECT_EQ(windows.duplicateAction()->isEnabled(), c.duplicate);
        EXPECT_EQ(windows.deleteAction()->isEnabled(), c.remove);
        EXPECT_EQ(windows.exportAction()->isEnabled(), c.exportable);
        // New and Import don't act on the selected profile, so they stay enabled in all the cases,
        // also with nothing selected.
        EXPECT_TRUE(windows.newAction()->isEnabled());
        EXPECT_TRUE(windows.importAction()->isEnabled());
    }

    // An unsaved edit with issues makes the profile impossible to duplicate.
    models.editor.setSelection(first.id);
    // This is a copy of the draft. Emptying its name changes nothing in the editor until edit()
    // hands it back.
    ProfileDraft broken = *models.editor.draft(first.id);
    broken.name = QString();
    models.editor.edit(broken);
    processEvents();
    EXPECT_FALSE(windows.duplicateAction()->isEnabled());
    EXPECT_EQ(windows.duplicateAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(windows.importAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
}

TEST_F(ProfilesWindowControllerTests, CommandsCheckAgainWhenTheyRun) {
    ProfilesWindowController& windows = controller();
    windows.present();

    // Delete with a built-in profile beeps and asks nothing.
    models.editor.setSelection(builtIn(0).id);
    // Calls the command directly, past the menu action that is disabled for a built-in profile.
    // The command therefore has to check for itself that the profile can be deleted.
    windows.deleteSelectedProfile();
    EXPECT_EQ(beeper.count, 1);
    EXPECT_TRUE(alerts.presented.empty());

    // Duplicate refused by the editor beeps; with nothing selected nothing happens.
    ProfileDraft broken = *models.editor.draft(first.id);
    broken.name = QString();
    models.editor.setSelection(first.id);
    models.editor.edit(broken);
    // Taken after the broken edit, so the checks below show that the refused duplicate added
    // nothing and that New added exactly one.
    const std::size_t count = models.profiles.profiles().size();
    windows.duplicateSelectedProfile();
    EXPECT_EQ(beeper.count, 2);
    EXPECT_EQ(models.profiles.profiles().size(), count);
    models.editor.setSelection(std::nullopt);
    windows.duplicateSelectedProfile();
    windows.deleteSelectedProfile();
    windows.presentExportPanel();
    // Still 2: with nothing selected the three commands return silently, while a refused command
    // beeps.
    EXPECT_EQ(beeper.count, 2);
    EXPECT_TRUE(panels.savePanels.empty());

    // New adds and selects a profile.
    windows.createNewProfile();
    // The unsaved broken draft of the other profile doesn't stop New, since the selection was
    // cleared and New doesn't start from it.
    EXPECT_EQ(models.profiles.profiles().size(), count + 1);
    EXPECT_EQ(models.editor.selectedProfile()->name, u"New Profile"_qs);
}

// ---- delete

TEST_F(ProfilesWindowControllerTests, DeleteAsksFirstAndCancelChangesNothing) {
    ProfilesWindowController& windows = controller();
    windows.present();
    models.editor.setSelection(first.id);
    windows.deleteSelectedProfile();
    ASSERT_EQ(alerts.presented.size(), 1u);
    const Alert& alert = alerts.presented[0].alert;
    EXPECT_EQ(alerts.presented[0].window, windows.window());
    EXPECT_EQ(alert.messageText, u"Delete \u201CFirst\u201D?"_qs);
    EXPECT_EQ(alert.informativeText, u"You can\u2019t undo this action."_qs);
    // The order matters beyond looks: respond() takes an index into this list, so 0 is Delete and
    // 1 is Cancel.
    EXPECT_EQ(alert.buttons,
              (std::vector<Alert::Button>{{u"Delete"_qs, true}, {u"Cancel"_qs, false}}));

    alerts.respond(1);
    processEvents();
    // The profile is still in the library after Cancel; nothing is removed until the alert has
    // been answered.
    EXPECT_TRUE(models.profiles.profile(first.id).has_value());

    windows.deleteSelectedProfile();
    alerts.respond(0);
    processEvents();
    EXPECT_FALSE(models.profiles.profile(first.id).has_value());
    // Two questions and nothing more: neither Cancel nor a successful delete leads to a further
    // alert.
    EXPECT_EQ(alerts.presented.size(), 2u);
}

TEST_F(ProfilesWindowControllerTests, DeletingTheActiveProfileTurnsConditioningOffFirst) {
    ProfilesWindowController& windows = controller();
    windows.present();
    models.activate(first);
    // The longer alert text depends on the profile being active, so it is activated before it is
    // selected and deleted.
    models.editor.setSelection(first.id);

    windows.deleteSelectedProfile();
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.informativeText,
              u"You can\u2019t undo this action. This profile is active; network conditioning "
              u"will be turned off."_qs);
    alerts.respond(0);
    // Confirming doesn't remove the profile yet. A disable request goes to the engine first, and
    // its answer decides whether the removal goes ahead.
    ASSERT_EQ(models.engine.last().call, test::FakeEngine::Call::disable);

    // Turning off fails: the profile stays and the window says so.
    models.engine.last().fail(HelperClientError::timedOut());
    processEvents();
    // Keeping the profile on failure means that conditioning never runs with a profile the library
    // no longer has.
    EXPECT_TRUE(models.profiles.profile(first.id).has_value());
    ASSERT_EQ(alerts.presented.size(), 2u);
    EXPECT_EQ(
        alertTexts()[1],
        std::make_pair(u"The profile couldn\u2019t be deleted."_qs,
                       u"Network conditioning couldn\u2019t be turned off first. Try again."_qs));

    // Confirmed off: it goes.
    models.activate(first);
    windows.deleteSelectedProfile();
    alerts.respond(0);
    // The off status is the engine's confirmation. Only after it does the pending removal go
    // through.
    models.engine.last().reply(EngineStatus(EngineState::off(), std::nullopt, std::nullopt));
    processEvents();
    EXPECT_FALSE(models.profiles.profile(first.id).has_value());
    // The first question, the failure and the second question make three; the delete that worked
    // adds none.
    EXPECT_EQ(alerts.presented.size(), 3u);
}

// ---- import

class ImportTests : public ProfilesWindowControllerTests {
protected:
    // An export document of one profile under the given file name.
    QUrl goodFile(const QString& name, const Profile& profile) {
        // Encodes with the app's own transfer format, so the file is one the import must accept.
        const auto data = ProfileTransfer::encode({profile});
        // A fatal assertion can't be used in a function that returns a value. If encoding failed,
        // an empty file is written and the test goes on, already marked as failed.
        EXPECT_TRUE(data.has_value());
        test::writeFile(fileURL(name).toLocalFile(), data.value_or(QByteArray()));
        return fileURL(name);
    }
    QUrl fileWith(const QString& name, const QByteArray& bytes) {
        test::writeFile(fileURL(name).toLocalFile(), bytes);
        return fileURL(name);
    }
    QUrl fifo(const QString& name) {
        const QUrl url = fileURL(name);
        // Nothing ever opens the other end, so an import that opened the pipe like a normal file
        // would wait for ever.
        EXPECT_EQ(::mkfifo(QFile::encodeName(url.toLocalFile()).constData(), 0600), 0);
        return url;
    }
};

TEST_F(ImportTests, ImportsTheGoodFileAndNamesOnlyTheFirstFailure) {
    ProfilesWindowController& windows = controller();
    windows.present();
    const QList<QUrl> urls = {
        goodFile(u"Good.nimbrelprofile"_qs, custom(7, u"Imported"_qs)),
        fileWith(u"Damaged.nimbrelprofile"_qs, "{ not json"),
        fileWith(u"Huge.nimbrelprofile"_qs, QByteArray(ProfileTransfer::maximumFileSize + 10, ' ')),
        fifo(u"x.nimbrelprofile"_qs),
    };
    // The good file comes first and three bad ones follow, each for a different reason. One
    // failure must not undo the import before it, and the bad files after the first get no alert
    // of their own.
    windows.importFiles(urls);

    const std::vector<Profile> customs = models.editor.customProfiles();
    // The fixture's two profiles and the imported one; it comes last and becomes the selection.
    ASSERT_EQ(customs.size(), 3u);
    EXPECT_EQ(customs[2].name, u"Imported"_qs);
    EXPECT_EQ(models.editor.selection(), customs[2].id);
    EXPECT_EQ(alertTexts(),
              (std::vector<std::pair<QString, QString>>{
                  {u"\u201CDamaged.nimbrelprofile\u201D couldn\u2019t be imported."_qs,
                   u"The file isn\u2019t a Nimbrel profile file or is damaged."_qs}}));
    // A profile did come in, but the alert already reports on this import, so no success is
    // announced beside it.
    EXPECT_TRUE(announcer.announcements.empty());
}

TEST_F(ImportTests, EachKindOfBadFileGetsItsOwnMessage) {
    ProfilesWindowController& windows = controller();
    windows.present();
    // The files are made while this table is built. The oversized one is all spaces and so
    // wouldn't parse either, but its size has to be reported, not damage.
    const std::pair<QUrl, QString> cases[] = {
        {fileWith(u"Huge.nimbrelprofile"_qs,
                  QByteArray(ProfileTransfer::maximumFileSize + 10, ' ')),
         u"The file is too large to be a Nimbrel profile file."_qs},
        {fifo(u"x.nimbrelprofile"_qs), u"Only regular files can be imported."_qs},
        {fileURL(u"Missing.nimbrelprofile"_qs), u"No such file or directory"_qs},
        {QUrl(u"https://example.com/a.nimbrelprofile"_qs),
         u"Only files on this computer can be imported."_qs},
    };
    for (const auto& [url, message] : cases) {
        windows.importFiles({url});
        ASSERT_FALSE(alerts.presented.empty());
        // The recorder keeps the alerts of the earlier cases, so the last one belongs to the file
        // just imported.
        EXPECT_EQ(alerts.presented.back().alert.informativeText, message);
        EXPECT_EQ(alerts.presented.back().alert.messageText,
                  u"\u201C%1\u201D couldn\u2019t be imported."_qs.arg(url.fileName()));
    }
    // Only the fixture's two profiles remain, so no refused file left anything behind.
    EXPECT_EQ(models.editor.customProfiles().size(), 2u);
}

TEST_F(ImportTests, ASuccessfulImportIsAnnouncedAndAnEmptyOneSaysNothing) {
    ProfilesWindowController& windows = controller();
    windows.present();
    windows.importFiles({});
    EXPECT_TRUE(alerts.presented.empty());
    EXPECT_TRUE(announcer.announcements.empty());

    windows.importFiles({goodFile(u"A.nimbrelprofile"_qs, custom(7, u"A"_qs)),
                         goodFile(u"B.nimbrelprofile"_qs, custom(8, u"B"_qs))});
    EXPECT_TRUE(alerts.presented.empty());
    // One announcement covers the whole import and gives the number of profiles, not one for each
    // file.
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements[0].text, u"Imported 2 profiles"_qs);
    EXPECT_EQ(announcer.announcements[0].source, windows.window());
}

TEST_F(ImportTests, ThePanelOffersProfileFilesAndImportsTheChosenOnes) {
    ProfilesWindowController& windows = controller();
    windows.present();
    windows.presentImportPanel();
    ASSERT_EQ(panels.openPanels.size(), 1u);
    // The recorder shows no panel. It keeps the request and the completion, and the test calls the
    // completion as the user's choice would.
    const OpenPanelRequest& request = panels.openPanels[0].request;
    EXPECT_EQ(request.prompt, u"Import"_qs);
    EXPECT_EQ(request.message, u"Choose Nimbrel profile files to import."_qs);
    EXPECT_EQ(request.nameFilter, u"Nimbrel Profiles (*.nimbrelprofile)"_qs);
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_EQ(panels.openPanels[0].window, windows.window());

    // Cancelled: nothing.
    panels.openPanels[0].completion(std::nullopt);
    EXPECT_EQ(models.editor.customProfiles().size(), 2u);

    windows.presentImportPanel();
    // The cancelled panel stays recorded at index 0, so the second one is at index 1.
    panels.openPanels[1].completion(
        QList<QUrl>{goodFile(u"A.nimbrelprofile"_qs, custom(7, u"A"_qs))});
    EXPECT_EQ(models.editor.customProfiles().size(), 3u);
}

// ---- export

TEST_F(ProfilesWindowControllerTests, ExportProposesTheNameWithoutSlashesAndWritesTheFile) {
    Profile slashed = custom(5, u"A/B"_qs);
    ASSERT_TRUE(models.profiles.add(slashed).has_value());
    ProfilesWindowController& windows = controller();
    windows.present();
    models.editor.setSelection(slashed.id);
    windows.presentExportPanel();
    ASSERT_EQ(panels.savePanels.size(), 1u);
    const SavePanelRequest& request = panels.savePanels[0].request;
    // The slash would be read as a folder separator in a file name, so the proposed name has a
    // hyphen in its place; the profile itself keeps its name.
    EXPECT_EQ(request.nameFieldValue, u"A-B"_qs);
    EXPECT_EQ(request.defaultSuffix, u"nimbrelprofile"_qs);
    EXPECT_EQ(request.prompt, u"Export"_qs);

    // The profile chosen when the panel opened is exported, whatever is selected by then.
    models.editor.setSelection(first.id);
    const QUrl target = fileURL(u"A-B.nimbrelprofile"_qs);
    panels.savePanels[0].completion(target);
    // Read straight after the completion, without processEvents(): the file has to be written
    // before the completion returns.
    const auto written = test::readFile(target.toLocalFile());
    ASSERT_TRUE(written.has_value());
    // Compared with the export of the slashed profile, although another one is selected now. An
    // export that looked up the selection at this moment would write the wrong profile.
    EXPECT_EQ(*written, models.editor.exportData({slashed.id}).value());
    EXPECT_TRUE(alerts.presented.empty());
}

TEST_F(ProfilesWindowControllerTests, AFailedExportIsShown) {
    ProfilesWindowController& windows = controller();
    windows.present();
    models.editor.setSelection(first.id);
    windows.presentExportPanel();
    // The folders in this path are never created, so the write can't succeed.
    panels.savePanels[0].completion(fileURL(u"no/such/folder/First.nimbrelprofile"_qs));
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, u"The profile couldn\u2019t be exported."_qs);
    // The reason comes from the failed write, so the test asks only that there is one, not for its
    // exact words.
    EXPECT_FALSE(alerts.presented[0].alert.informativeText.isEmpty());
}

// ---- a failed write of the profiles file

TEST_F(ProfilesWindowControllerTests, AFailedWriteOfTheProfilesFileIsShown) {
    ProfilesWindowController& windows = controller();
    // The file's place taken by a folder: every write fails, also for root.
    ASSERT_TRUE(QFile::remove(test::profilesFile()));
    ASSERT_TRUE(QDir().mkpath(test::profilesFile()));

    // While the window is hidden, the failure waits for it.
    ASSERT_TRUE(models.editor.setEnabled(false, second.id));
    // Turning the profile off succeeded, since that change is made in memory; only the write
    // behind it failed.
    EXPECT_TRUE(alerts.presented.empty());
    windows.present();
    // present() brings up the failure that was kept, once.
    ASSERT_EQ(alerts.presented.size(), 1u);
    EXPECT_EQ(alerts.presented[0].alert.messageText, u"Your profiles couldn\u2019t be saved."_qs);
    // Looks for one word of the system's reason, because its full wording depends on which step of
    // the write fails.
    EXPECT_TRUE(alerts.presented[0].alert.informativeText.contains(u"directory"_qs));

    // The window shows what the library holds.
    models.editor.setSelection(second.id);
    processEvents();
    // Index 1 is the second profile. It shows as disabled although that state never reached the
    // file, because a failed write doesn't take the change back.
    EXPECT_FALSE(windows.sidebar()->customItems()[1].enabled);
    EXPECT_EQ(models.editor.saveError().has_value(), true);

    // A write that succeeds again clears it; the next failure is shown at once.
    ASSERT_TRUE(QDir(test::profilesFile()).removeRecursively());
    ASSERT_TRUE(models.editor.setEnabled(true, second.id));
    // The error lasts only until the next write that works, so it tells whether the latest state
    // is on disk.
    EXPECT_FALSE(models.editor.saveError().has_value());
    ASSERT_TRUE(QFile::remove(test::profilesFile()));
    ASSERT_TRUE(QDir().mkpath(test::profilesFile()));
    // New also writes the profiles file, and this time the window is visible, so its alert needs
    // no further present().
    windows.createNewProfile();
    // One alert for each of the two failures; the successful write between them added none.
    EXPECT_EQ(alerts.presented.size(), 2u);
}

} // namespace
} // namespace nimbrel
