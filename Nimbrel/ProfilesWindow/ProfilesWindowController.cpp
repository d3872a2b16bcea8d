/*
 * Builds the profiles window around a list and a form that share one editor model, and turns the
 * commands of both panes and of the window's shortcuts into calls on that model. Outcomes come
 * back as sheets, beeps or announcements on the window. Sheets, file panels and the removal of a
 * profile finish later, so their continuations hold a weak pointer to the controller and, where
 * one profile is meant, its id instead of the selection. The window's place and divider are stored
 * as they change and read back from the same defaults.
 */
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/FilePanels.h"
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"
#include "Nimbrel/ProfilesWindow/ProfileFileReader.h"
#include "Nimbrel/ProfilesWindow/ProfileFileType.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "NimbrelCore/AppModels/SettingsUserDefaults.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Localized.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>

#include <algorithm>
#include <cmath>

namespace nimbrel {

// ---- the window

ProfilesWindow::ProfilesWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint),
      m_undoStack(new QUndoStack(this)) {
    // Closing hides the window; a tray application goes on without it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
}

void ProfilesWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the window hides, so that the connected endEditing() still commits a field in
    // a window that is on show.
    Q_EMIT willClose();
    event->accept();
}

void ProfilesWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves of a hidden window aren't reported, so only places it had while shown reach the saved
    // setting.
    if (isVisible())
        Q_EMIT moved();
}

QUndoStack* profilesUndoStack(const QWidget* widget) {
    if (!widget)
        return nullptr;
    // window() stops at the nearest ancestor that is a window itself, so a widget in a separate
    // dialog finds that dialog and gets no undo stack.
    const auto* window = qobject_cast<const ProfilesWindow*>(widget->window());
    return window ? window->undoStack() : nullptr;
}

// ---- the controller

ProfilesWindowController::ProfilesWindowController(ProfileEditorModel& editor,
                                                   ProfilesWindowServices services, QObject* parent)
    : QObject(parent), m_editor(editor),
      m_alerts(services.alerts ? *services.alerts : Alerts::system()),
      m_panels(services.panels ? *services.panels : FilePanels::system()),
      m_beeper(services.beeper ? *services.beeper : Beeper::system()),
      m_announcer(services.announcer ? *services.announcer : Announcer::system()),
      m_ownDefaults(services.defaults ? nullptr : std::make_unique<SettingsUserDefaults>()),
      m_defaults(services.defaults ? *services.defaults : *m_ownDefaults),
      m_window(new ProfilesWindow) {
    // Made without parents: the splitter takes both panes over when they are added, and the layout
    // puts the splitter into the window, so deleting the window deletes them all.
    m_sidebar = new ProfileSidebarViewController(m_editor);
    m_detail = new ProfileDetailViewController(m_editor, m_announcer, m_beeper);

    // The window always has the size that fits the form at its widest: the form's natural
    // size, at least 600 x 660, plus the widest sidebar and the divider.
    m_detail->ensurePolished();
    // The size hint is read just below, so the layout has to be worked out first, with the
    // polished style already applied.
    if (QLayout* layout = m_detail->layout())
        layout->activate();
    const QSize fitting = m_detail->sizeHint();
    // A form hint of 580 x 600 gives 600 and max(652, 660) = 660, so the content is 600 + 400 + 1
    // = 1001 wide and 660 high.
    const int detailWidth = std::max(fitting.width(), 600);
    const int height = std::max(fitting.height() + 52, 660);
    m_contentSize = QSize(detailWidth + sidebarMaximumWidth + 1, height);

    m_splitView = new QSplitter(Qt::Horizontal);
    m_splitView->setChildrenCollapsible(false);
    m_splitView->setHandleWidth(1);
    m_splitView->addWidget(m_sidebar);
    m_splitView->addWidget(m_detail);
    m_splitView->setCollapsible(0, false);
    m_splitView->setCollapsible(1, false);
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(sidebarMaximumWidth);
    // The fixed content width always covers this minimum: at 1001, a sidebar of 400 leaves the
    // form its 600, and one of 260 leaves it 740.
    m_detail->setMinimumWidth(detailWidth);
    const QVariant split = m_defaults.value(splitKey);
    // Without a saved divider the sizes are left for present() to set.
    if (split.isValid())
        m_splitView->restoreState(split.toByteArray());
    connect(m_splitView, &QSplitter::splitterMoved, this, &ProfilesWindowController::saveSplit);

    auto* layout = new QHBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitView);
    m_window->setWindowTitle(localized("Profiles"));
    m_window->setFixedSize(m_contentSize);
    connect(m_window, &ProfilesWindow::willClose, this, &ProfilesWindowController::endEditing);
    connect(m_window, &ProfilesWindow::moved, this, &ProfilesWindowController::saveFrame);

    m_sidebar->setDelegate(this);
    m_detail->setDelegate(this);

    // The actions have to exist before the loop runs, since updateActions() uses their pointers
    // without checking them.
    makeActions();
    QPointer<ProfilesWindowController> weak(this);
    m_actionsObservation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->updateActions();
    });
    m_actionsObservation->track();

    connect(&m_editor, &ProfileEditorModel::saveErrorChanged, this,
            &ProfilesWindowController::saveErrorChanged);
}

ProfilesWindowController::~ProfilesWindowController() {
    // The loop goes before the window, which owns the actions the loop updates. Its weak pointer
    // is still set while this destructor runs, so it wouldn't keep an update from reaching deleted
    // actions.
    m_actionsObservation.reset();
    delete m_window;
}

void ProfilesWindowController::makeActions() {
    // Adding the action to the window is what makes its shortcut work there without a menu that
    // shows it. The window is also its parent and deletes it.
    const auto make = [this](const char* title, const QKeySequence& keys, auto handler) {
        auto* action = new QAction(localized(title), m_window);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        m_window->addAction(action);
        return action;
    };
    m_newAction = make("New Profile", QKeySequence::New, [this] { createNewProfile(); });
    m_importAction = make("Import Profiles\u2026", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
                          [this] { presentImportPanel(); });
    m_exportAction = make("Export Profile\u2026", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                          [this] { presentExportPanel(); });
    m_duplicateAction = make("Duplicate", QKeySequence(Qt::CTRL | Qt::Key_D),
                             [this] { duplicateSelectedProfile(); });
    // An empty sequence gives no window-wide key; the profile list handles Delete and Backspace
    // itself.
    m_deleteAction = make("Delete", QKeySequence(), [this] { deleteSelectedProfile(); });

    QUndoStack* undo = m_window->undoStack();
    // The stack keeps the enabled state and text of these two in step with its history, so
    // updateActions() leaves them alone.
    m_undoAction = undo->createUndoAction(m_window, localized("Undo"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_redoAction = undo->createRedoAction(m_window, localized("Redo"));
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    for (QAction* action : {m_undoAction, m_redoAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        m_window->addAction(action);
    }
}

void ProfilesWindowController::updateActions() {
    // Each state set below depends on these signals; a new condition in one of the can... methods
    // needs its signal observed here too, or the action goes stale.
    observe(m_editor, &ProfileEditorModel::selectionChanged);
    observe(m_editor, &ProfileEditorModel::profilesChanged);
    // Whether a profile can be duplicated depends on its unsaved edit.
    observe(m_editor, &ProfileEditorModel::draftsChanged);
    m_duplicateAction->setEnabled(canDuplicate());
    m_deleteAction->setEnabled(canDelete());
    m_exportAction->setEnabled(canExport());
}

bool ProfilesWindowController::canDuplicate() const {
    const auto& selection = m_editor.selection();
    return selection && m_editor.canDuplicate(*selection);
}

bool ProfilesWindowController::canDelete() const {
    const auto& selection = m_editor.selection();
    return selection && m_editor.canDelete(*selection);
}

bool ProfilesWindowController::canExport() const {
    return m_editor.selectedProfile().has_value();
}

// ---- showing

std::optional<QPoint> ProfilesWindowController::savedTopLeft() const {
    // Reads what saveFrame() writes, two integers parted by a space: "120 80" gives (120, 80) and
    // "-1500 40" a place left of the primary screen. A missing setting, "120" or "120 x" gives
    // none.
    const QStringList parts =
        m_defaults.value(frameKey).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    bool xRead = false;
    bool yRead = false;
    const QPoint point(parts[0].toInt(&xRead), parts[1].toInt(&yRead));
    if (!xRead || !yRead)
        return std::nullopt;
    return point;
}

void ProfilesWindowController::saveFrame() {
    // pos() includes the window's frame, as move() does, so a saved and restored place doesn't
    // drift by the height of the title bar.
    const QPoint topLeft = m_window->pos();
    m_defaults.setValue(frameKey, QString::number(topLeft.x()) + QLatin1Char(' ') +
                                      QString::number(topLeft.y()));
}

void ProfilesWindowController::saveSplit() {
    m_defaults.setValue(splitKey, m_splitView->saveState());
}

void ProfilesWindowController::present() {
    if (!m_window)
        return;
    // A window already on show, even minimized, keeps its place and divider.
    if (!m_window->isVisible()) {
        // Only the saved place counts: the window's size is always its content's.
        const std::optional<QPoint> saved = savedTopLeft();
        // Without a saved place this rectangle goes unused, as the test below also asks for
        // `saved`. Any overlap is enough: at a width of 1001, a saved x of -900 still shows 101
        // points on a screen starting at 0, while -1100 shows none and the window is centred
        // instead.
        const QRect frame(saved.value_or(QPoint()), m_contentSize);
        bool onScreen = false;
        for (const QScreen* screen : QGuiApplication::screens())
            onScreen = onScreen || (saved && screen->availableGeometry().intersects(frame));
        if (onScreen) {
            m_window->move(*saved);
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // On an available area of 1920 x 1040 at the origin the centre is (959, 519), so
            // content of 1001 x 660 goes to (459, 189).
            const QRect available = screen->availableGeometry();
            m_window->move(available.center() -
                           QPoint(m_contentSize.width() / 2, m_contentSize.height() / 2));
        }
        // Repeated at each showing until a divider position has been saved, which happens when the
        // user drags it. For a width of 1001 the sizes are 260 and 740, with 1 left for the
        // handle.
        if (!m_defaults.value(splitKey).isValid()) {
            m_splitView->setSizes(
                {initialSidebarWidth,
                 m_contentSize.width() - initialSidebarWidth - m_splitView->handleWidth()});
        }
    }
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Comes after show(), because the sheet is presented on the window.
    if (m_saveErrorIsPending)
        showSaveError();
}

void ProfilesWindowController::endEditing() {
    // The form commits a field being edited, then the focus goes wherever it was.
    m_detail->endEditing();
    if (QWidget* focused = m_window->focusWidget())
        focused->clearFocus();
}

// ---- commands

void ProfilesWindowController::createNewProfile() {
    // Text still being typed is committed to its own profile before the model changes.
    endEditing();
    // A refused new profile (the library is full) changes nothing and says nothing.
    (void)m_editor.newProfile();
}

void ProfilesWindowController::duplicateSelectedProfile() {
    endEditing();
    // A copy, so that the id handed to duplicate() stays the same even if the selection changes
    // during the call.
    const std::optional<QUuid> selection = m_editor.selection();
    if (!selection)
        return;
    if (!m_editor.duplicate(*selection))
        m_beeper.beep();
}

void ProfilesWindowController::deleteSelectedProfile() {
    if (!m_window)
        return;
    const std::optional<Profile> profile = m_editor.selectedProfile();
    if (!profile)
        return;
    // Checked here as well as in updateActions(), since the list and the form call this method
    // without going through the action.
    if (!m_editor.canDelete(profile->id)) {
        m_beeper.beep();
        return;
    }
    Alert alert;
    alert.messageText = localized("Delete \u201C%1\u201D?").arg(profile->name);
    alert.informativeText = localized("You can\u2019t undo this action.");
    if (m_editor.isActive(profile->id)) {
        alert.informativeText +=
            QLatin1Char(' ') +
            localized("This profile is active; network conditioning will be turned off.");
    }
    // The callback gets the chosen button as a number and deletes on 0, so "Delete" has to stay
    // first.
    alert.buttons = {{localized("Delete"), true}, {localized("Cancel"), false}};
    QPointer<ProfilesWindowController> weak(this);
    // The sheet asked about this profile; the id keeps the answer tied to it if the selection
    // changes meanwhile.
    const QUuid id = profile->id;
    m_alerts.presentSheet(m_window, alert, [weak, id](int button) {
        if (button != 0 || !weak)
            return;
        // Runs on by itself; it checks that the controller is still there after each wait.
        (void)weak->deleteProfile(id);
    });
}

// The id is taken by value because the coroutine can go on after its caller has returned and the
// caller's own copy is gone.
QCoro::Task<> ProfilesWindowController::deleteProfile(QUuid id) {
    const QPointer<ProfilesWindowController> self(this);
    // For the active profile, conditioning is turned off first; the profile goes only when
    // that was confirmed.
    const QCoro::Task<> removed = m_editor.remove(id);
    co_await removed;
    if (!self)
        co_return;
    // The awaited task carries no result, so a profile that is still listed is the sign that the
    // removal didn't happen.
    if (m_editor.profiles().profile(id)) {
        showAlert(localized("The profile couldn\u2019t be deleted."),
                  localized("Network conditioning couldn\u2019t be turned off first. Try again."));
    }
}

void ProfilesWindowController::presentImportPanel() {
    if (!m_window)
        return;
    OpenPanelRequest request;
    request.prompt = localized("Import");
    request.message = localized("Choose Nimbrel profile files to import.");
    request.nameFilter = profileFileType().nameFilter();
    request.allowsMultipleSelection = true;
    QPointer<ProfilesWindowController> weak(this);
    m_panels.presentOpenPanel(m_window, request, [weak](std::optional<QList<QUrl>> urls) {
        if (weak && urls)
            weak->importFiles(*urls);
    });
}

void ProfilesWindowController::importFiles(const QList<QUrl>& urls) {
    qsizetype imported = 0;
    struct Failure {
        QUrl url;
        QString message;
    };
    std::optional<Failure> firstFailure;
    // A failing file doesn't stop the rest. If the second of three fails, the first and third are
    // still imported, and the alert names the second.
    for (const QUrl& url : urls) {
        std::optional<QString> failure;
        // Each step runs only if the one before it succeeded; `data`, declared in the second
        // condition, is still in scope in the third.
        if (!url.isLocalFile()) {
            failure = localized("Only files on this computer can be imported.");
        } else if (auto data = readProfileFile(url.toLocalFile()); !data) {
            failure = data.error();
        } else if (auto added = m_editor.importProfiles(*data); !added) {
            failure = added.error().localizedMessage();
        } else {
            // Counts profiles, not files: two files holding 2 and 3 profiles are announced as 5.
            imported += static_cast<qsizetype>(added->size());
        }
        if (failure && !firstFailure)
            firstFailure = Failure{url, *failure};
    }
    if (firstFailure) {
        // No announcement: the alert tells the outcome, also of the files that came in.
        showAlert(localized("\u201C%1\u201D couldn\u2019t be imported.")
                      .arg(firstFailure->url.fileName()),
                  firstFailure->message);
        return;
    }
    // Files that were read without failure but held no profiles end in silence.
    if (imported > 0) {
        m_announcer.announce(QCoreApplication::translate("Nimbrel", "Imported %n profiles", nullptr,
                                                         static_cast<int>(imported)),
                             m_window);
    }
}

void ProfilesWindowController::presentExportPanel() {
    if (!m_window)
        return;
    const std::optional<Profile> profile = m_editor.selectedProfile();
    if (!profile)
        return;
    // The exported profile includes the edit in progress.
    endEditing();
    SavePanelRequest request;
    request.prompt = localized("Export");
    request.nameFieldValue = proposedExportName(profile->name);
    request.nameFilter = profileFileType().nameFilter();
    request.defaultSuffix = profileFileType().suffix;
    // The document is made only once a place has been chosen, from the profile the panel was
    // opened for, whatever is selected by then.
    QPointer<ProfilesWindowController> weak(this);
    const QUuid id = profile->id;
    m_panels.presentSavePanel(m_window, request, [weak, id](std::optional<QUrl> url) {
        if (weak && url)
            weak->exportProfile(id, *url);
    });
}

void ProfilesWindowController::exportProfile(const QUuid& profileID, const QUrl& url) {
    const QString title = localized("The profile couldn\u2019t be exported.");
    const JsonResult<QByteArray> data = m_editor.exportData({profileID});
    if (!data) {
        showAlert(title, data.error().description());
        return;
    }
    // Written whole or not at all.
    QSaveFile file(url.toLocalFile());
    // The tests stop at the first failure, so a URL that isn't local never gets a file opened, and
    // a short write counts as failed. Until commit() succeeds, a file already at that place keeps
    // its old content.
    if (!url.isLocalFile() || !file.open(QIODevice::WriteOnly) ||
        file.write(*data) != data->size() || !file.commit()) {
        showAlert(title, url.isLocalFile()
                             ? file.errorString()
                             : localized("Only files on this computer can be written."));
    }
}

void ProfilesWindowController::showAlert(const QString& title, const QString& message) {
    if (!m_window)
        return;
    m_alerts.presentSheet(m_window, Alert{title, message, {}}, {});
}

// ---- a failed write of the profiles file

void ProfilesWindowController::saveErrorChanged() {
    // A cleared error also drops a waiting report, so the window doesn't open with news of a
    // failure that no longer holds.
    if (!m_editor.saveError()) {
        m_saveErrorIsPending = false;
        return;
    }
    // While the window is hidden only the flag is set, and present() shows the sheet. Several
    // failures in that time lead to one sheet.
    if (m_window->isVisible())
        showSaveError();
    else
        m_saveErrorIsPending = true;
}

void ProfilesWindowController::showSaveError() {
    m_saveErrorIsPending = false;
    // Read from the model now rather than kept with the flag, so a delayed report tells the latest
    // error.
    const std::optional<ProfileStoreError>& error = m_editor.saveError();
    if (!error)
        return;
    // get_if gives null for any other kind of error, and the error's own text is used then.
    const auto* failed = std::get_if<ProfileStoreError::WriteFailed>(&error->value());
    const QString reason = failed ? failed->description : error->text();
    showAlert(localized("Your profiles couldn\u2019t be saved."),
              localized("Nimbrel couldn\u2019t write its profiles file (%1). Your changes stay "
                        "in effect while Nimbrel is running and are saved with your next "
                        "change.")
                  .arg(reason));
}

} // namespace nimbrel
