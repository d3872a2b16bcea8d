#pragma once

#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/AppModels/UserDefaults.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <QSize>
#include <QUndoStack>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QSplitter;

namespace nimbrel {

class Alerts;
class Announcer;
class Beeper;
class FilePanels;
class ProfileDetailViewController;
class ProfileSidebarViewController;

// The profiles window itself: a fixed-size top-level window that hides when closed (it is
// never destroyed and never quits the application) and owns the undo history of its edits.
class ProfilesWindow final : public QWidget {
    Q_OBJECT

public:
    explicit ProfilesWindow(QWidget* parent = nullptr);

    QUndoStack* undoStack() const { return m_undoStack; }

Q_SIGNALS:
    // The user closes the window; it is hidden right after.
    void willClose();
    // The window moved while shown.
    void moved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QUndoStack* m_undoStack;
};

// The undo history of the profiles window that shows `widget`; none outside that window.
QUndoStack* profilesUndoStack(const QWidget* widget);

// The collaborators of the window that tests replace; each left none is the desktop's own.
struct ProfilesWindowServices {
    Alerts* alerts = nullptr;
    FilePanels* panels = nullptr;
    Beeper* beeper = nullptr;
    Announcer* announcer = nullptr;
    // Where the window's place and the divider are kept; none: the application's settings.
    UserDefaults* defaults = nullptr;
};

// Owns the profiles window: the profile list at the left, the form of the selected profile at
// the right, and the commands on profiles (new, duplicate, delete, import, export), all carried
// out through the shared editor model. Made once by the application and kept for its life.
class ProfilesWindowController final : public QObject,
                                       public ProfileSidebarDelegate,
                                       public ProfileDetailDelegate {
    Q_OBJECT

public:
    // The keys under which the window's top-left corner and the divider are kept.
    static inline const QString frameKey = QStringLiteral("ProfilesWindow");
    static inline const QString splitKey = QStringLiteral("ProfilesSplit");
    // The sidebar's width on the first showing.
    static constexpr int initialSidebarWidth = 260;
    static constexpr int sidebarMinimumWidth = 220;
    static constexpr int sidebarMaximumWidth = 400;

    explicit ProfilesWindowController(ProfileEditorModel& editor,
                                      ProfilesWindowServices services = {},
                                      QObject* parent = nullptr);
    ~ProfilesWindowController() override;

    // Shows the window and brings it forward; the first showing of a run restores its place.
    void present();

    // ---- commands (the sidebar's and the form's delegate, the window's actions)
    void createNewProfile() override;
    void deleteSelectedProfile() override;
    void duplicateSelectedProfile() override;
    void presentImportPanel() override;
    void presentExportPanel() override;
    // Reads and imports each file in turn; reports the first failure by the file's name, or
    // announces how many profiles came in. Expects the window to have been presented.
    void importFiles(const QList<QUrl>& urls) override;

    // A warning sheet on the window.
    void showAlert(const QString& title, const QString& message);
    // Writes the export document of one profile to a file, atomically.
    void exportProfile(const QUuid& profileID, const QUrl& url);
    // Ends editing in the window, so that a field being edited commits its text.
    void endEditing();

    // Whether the action would do something now; handlers check again when they run.
    bool canDuplicate() const;
    bool canDelete() const;
    bool canExport() const;

    ProfileEditorModel& editor() const { return m_editor; }
    ProfilesWindow* window() const { return m_window; }
    ProfileSidebarViewController* sidebar() const { return m_sidebar; }
    ProfileDetailViewController* detail() const { return m_detail; }
    QSplitter* splitView() const { return m_splitView; }
    QSize contentSize() const { return m_contentSize; }

    QAction* newAction() const { return m_newAction; }
    QAction* importAction() const { return m_importAction; }
    QAction* exportAction() const { return m_exportAction; }
    QAction* duplicateAction() const { return m_duplicateAction; }
    QAction* deleteAction() const { return m_deleteAction; }
    QAction* undoAction() const { return m_undoAction; }
    QAction* redoAction() const { return m_redoAction; }

private:
    void makeActions();
    void updateActions();
    QCoro::Task<> deleteProfile(QUuid id);
    void saveErrorChanged();
    void showSaveError();
    std::optional<QPoint> savedTopLeft() const;
    void saveFrame();
    void saveSplit();

    ProfileEditorModel& m_editor;
    Alerts& m_alerts;
    FilePanels& m_panels;
    Beeper& m_beeper;
    Announcer& m_announcer;
    std::unique_ptr<UserDefaults> m_ownDefaults;
    UserDefaults& m_defaults;
    ProfilesWindow* m_window = nullptr;
    ProfileSidebarViewController* m_sidebar = nullptr;
    ProfileDetailViewController* m_detail = nullptr;
    QSize m_contentSize;
    QSplitter* m_splitView = nullptr;
    QAction* m_newAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_duplicateAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    std::unique_ptr<ObservationLoop> m_actionsObservation;
    // A failed write of the profiles file that the hidden window has yet to show.
    bool m_saveErrorIsPending = false;
};

} // namespace nimbrel
