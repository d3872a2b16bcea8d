#pragma once

#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/ProfilesWindow/ProfileDragFiles.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarModel.h"
#include "Nimbrel/ProfilesWindow/WeakDelegate.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"

#include <QList>
#include <QMimeData>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QToolButton;

namespace nimbrel {

class FooterButton;
class ProfileRowDelegate;

// The tree of the profile list. Clicking below the rows clears the selection. Delete and
// Backspace (with any modifiers) ask to delete the selected profile, a bare Space toggles it,
// and a click on a row's check box asks `onToggleRow`; a dragged row carries what `dragData`
// makes, and drops are judged by `canDrop` and carried out by `performDrop`. The sidebar sets
// these handlers; by default they do nothing.
class ProfileOutlineView final : public QTreeView {
    Q_OBJECT

public:
    ProfileOutlineView(ProfileSidebarModel* model, QWidget* parent = nullptr);

    std::function<void()> onDelete = [] {};
    std::function<void()> onToggle = [] {};
    std::function<void(const QModelIndex& row, bool enabled)> onToggleRow = [](const QModelIndex&,
                                                                               bool) {};
    std::function<std::unique_ptr<QMimeData>(const QModelIndex& row)> dragData =
        [](const QModelIndex&) { return nullptr; };
    std::function<bool(const QMimeData* data, const QObject* source)> canDrop =
        [](const QMimeData*, const QObject*) { return false; };
    std::function<bool(const QMimeData* data, const QObject* source)> performDrop =
        [](const QMimeData*, const QObject*) { return false; };

    // X11 reports Caps Lock only among the native modifiers, as this bit.
    static constexpr quint32 capsLockMask = 0x2;

    ProfileSidebarModel* sidebarModel() const { return m_model; }
    ProfileRowDelegate* rowDelegate() const { return m_delegate; }
    // What a row is painted with, its place in the viewport among it.
    QStyleOptionViewItem rowOption(const QModelIndex& row) const;

    // The rows in the order they are shown: each group row, then its profiles.
    int shownRowCount() const;
    QModelIndex shownRow(int position) const;
    // The place of a row in that order; -1 for an invalid row.
    int shownPosition(const QModelIndex& row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Group rows are passed over: neither a click nor a key moves the selection onto them.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    // Assistive technologies are told of the focused and selected rows by their places among
    // the list's elements.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    bool hasSelectedRow() const;
    void dragRow(const QModelIndex& row);

    ProfileSidebarModel* m_model;
    ProfileRowDelegate* m_delegate;
    // Where the button went down on a row that can be dragged. A reload in between makes the
    // view forget its own pressed row, so the drag is started from this place.
    std::optional<QPoint> m_dragStart;
};

// The left pane of the profiles window: every profile in two groups, "Built-in" and "Custom"
// (shown only while there are custom profiles), and a bar of buttons under the list. It
// mirrors the editor model (lists, enabled set, active profile, selection) through an
// observation loop and writes back only the selection; commands go to its delegate.
class ProfileSidebarViewController final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileSidebarViewController(ProfileEditorModel& editor, QWidget* parent = nullptr);

    template <typename Delegate> void setDelegate(Delegate* delegate) { m_delegate.set(delegate); }
    ProfileSidebarDelegate* delegate() const { return m_delegate.get(); }

    // Rebuilds the lists from the editor model, refreshes the tree and its selection without
    // telling the model or scrolling, and enables the delete button. While one of the list's
    // menus is open the tree waits until it closes.
    void reload();

    // The row of a profile in the tree; invalid when the profile is not listed.
    QModelIndex row(const QUuid& profileID) const;
    // The profile of a row; none for a group row or no row.
    std::optional<Profile> profile(const QModelIndex& row) const;

    ProfileOutlineView* outlineView() const { return m_outlineView; }
    ProfileSidebarModel* model() const { return m_model; }
    // The tree's group rows of the latest reload; the custom one is invalid while it is hidden.
    QModelIndex builtInHeaderRow() const { return m_model->builtInHeaderRow(); }
    QModelIndex customHeaderRow() const { return m_model->customHeaderRow(); }
    FooterButton* addButton() const { return m_addButton; }
    FooterButton* removeButton() const { return m_removeButton; }
    QToolButton* actionButton() const { return m_actionButton; }
    const std::vector<SidebarProfile>& builtInItems() const { return *m_builtInItems; }
    const std::vector<SidebarProfile>& customItems() const { return *m_customItems; }
    bool isReloading() const { return m_isReloading; }

    QMenu* contextMenu() const { return m_contextMenu; }
    const ProfileDragFiles& dragFiles() const { return m_dragFiles; }

    // ---- actions of the footer buttons and the menus
    void addProfile();
    void removeProfile();
    void duplicateProfile();
    void importProfiles();
    void exportProfile();
    void toggleEnabled();

    // Flips the enabled state of the selected profile, when it can be flipped.
    void toggleSelectedProfile();
    // Enables or disables a profile through the editor model and registers the undo of it on
    // the window's undo stack, named `actionName` or else "Enable Profile" / "Disable
    // Profile". When the model refuses, the list is reloaded so that every checkbox shows the
    // model's state again, and no undo is registered.
    void setEnabled(bool enabled, const QUuid& profileID,
                    const std::optional<QString>& actionName = std::nullopt);

    // ---- menus, rebuilt each time they are about to open
    // The items of both menus for the selected profile: "Duplicate", "Enable Profile" or
    // "Disable Profile", a separator, "Import Profiles…" (unless left out), "Export …".
    QList<QAction*> makeProfileMenuItems(QObject* parent, bool includeImport = true);
    // Refills the "More Actions" pull-down.
    void rebuildActionMenu();
    // Refills the context menu for a click on `clickedRow` (invalid: empty space) and selects
    // the clicked profile; false, with the menu left empty, when there is nothing to offer.
    bool prepareContextMenu(const QModelIndex& clickedRow);

    // ---- drag and drop
    // What a dragged row carries: the URL of a file holding the export of the stored profile,
    // written now into the drag folder; none for a group row or when the export fails.
    std::unique_ptr<QMimeData> dragData(const QModelIndex& row);
    // The local files of a drop whose extension is the profile extension in any letter case,
    // in drop order; files in the drag folder are left out (they are this list's own rows).
    QList<QUrl> profileFileURLs(const QMimeData* data) const;
    // Whether a drop would be taken (as a copy onto the whole list). Drags that start in this
    // list are refused: the row would come back as a duplicate of itself.
    bool validateDrop(const QMimeData* data, const QObject* source) const;
    // Hands the profile files of a drop to the delegate; true only when it did.
    bool acceptDrop(const QMimeData* data, const QObject* source);

private:
    void loadView();
    QWidget* makeFooter();
    void selectionDidChange();
    void showContextMenu(const QPoint& position);
    bool isMenuOpen() const;
    void menuDidClose();
    // The model's change without undo; false when it refused.
    bool changeEnabled(bool enabled, const QUuid& profileID);
    friend class ProfileEnableCommand;

    ProfileEditorModel& m_editor;
    WeakDelegate<ProfileSidebarDelegate> m_delegate;
    ProfileOutlineView* m_outlineView = nullptr;
    QToolButton* m_actionButton = nullptr;
    QMenu* m_contextMenu = nullptr;
    FooterButton* m_removeButton = nullptr;
    FooterButton* m_addButton = nullptr;
    ProfileSidebarModel* m_model = nullptr;
    std::unique_ptr<ObservationLoop> m_observation;
    bool m_isReloading = false;
    // The rows wait for an open menu to close before they are rebuilt.
    bool m_rowsArePending = false;
    ProfileDragFiles m_dragFiles;
    const SidebarHeader m_builtInHeader;
    const SidebarHeader m_customHeader;
    ProfileSidebarModel::Items m_builtInItems =
        std::make_shared<const std::vector<SidebarProfile>>();
    ProfileSidebarModel::Items m_customItems =
        std::make_shared<const std::vector<SidebarProfile>>();
};

} // namespace nimbrel
