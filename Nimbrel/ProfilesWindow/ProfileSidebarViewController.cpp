/*
 * Runs the profile list: a tree view that turns mouse, key and drag events into callbacks, and a
 * controller that answers them and keeps the tree in step with the editor model. An action goes to
 * `m_editor` or to the delegate; the observed change then makes `reload` build new item lists and
 * reset the rows. `m_isReloading` keeps the restored selection from being written back to the
 * editor, and `m_rowsArePending` puts the reset off while a menu is open. Enabling also pushes an
 * undo command, which calls back into `changeEnabled`. The widgets must exist before the
 * observation starts.
 */
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/Icons.h"
#include "Nimbrel/ProfilesWindow/FooterButton.h"
#include "Nimbrel/ProfilesWindow/ProfileOutlineElement.h"
#include "Nimbrel/ProfilesWindow/ProfileRowDelegate.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Support/Localized.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

// A plain frame is drawn in the foreground colour, so the role chosen here is what colours the
// line. The frame has no parent until a layout takes it in.
QFrame* separator(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Compares with the thread the object lives in, which is the main thread for widgets.
bool isMainThread(const QObject* object) {
    return QThread::currentThread() == object->thread();
}

} // namespace

// ---- undo of enabling

// The undo of one enable or disable. The change is made before the command is pushed, so its
// first redo (which QUndoStack runs at once) does nothing. When the library refuses a later
// undo or redo (the profile is gone, or it is the last enabled one), the list is reloaded and
// the command drops out of the history.
class ProfileEnableCommand final : public QUndoCommand {
public:
    ProfileEnableCommand(ProfileSidebarViewController* sidebar, bool enabled, QUuid profileID,
                         const QString& actionName)
        : QUndoCommand(actionName), m_sidebar(sidebar), m_enabled(enabled), m_profileID(profileID) {
    }

    // The command stores the state the user chose, so undo applies its opposite: for an enable,
    // `undo` disables the profile and a later `redo` enables it again.
    void undo() override { apply(!m_enabled); }
    void redo() override {
        if (m_isFirstRedo) {
            m_isFirstRedo = false;
            return;
        }
        apply(m_enabled);
    }

private:
    void apply(bool enabled) {
        // The undo stack can outlive the sidebar. The weak pointer is then null, and marking the
        // command obsolete makes QUndoStack delete it instead of keeping a step that does nothing.
        if (!m_sidebar) {
            setObsolete(true);
            return;
        }
        Q_ASSERT(isMainThread(m_sidebar));
        // This must be `changeEnabled` and not the sidebar's `setEnabled`, which would push a new
        // command in the middle of an undo or redo.
        if (!m_sidebar->changeEnabled(enabled, m_profileID))
            setObsolete(true);
    }

    QPointer<ProfileSidebarViewController> m_sidebar;
    bool m_enabled;
    QUuid m_profileID;
    // True until `push` has made its own call of `redo`; without it the change would be sent to
    // the library a second time.
    bool m_isFirstRedo = true;
};

// ---- the tree

ProfileOutlineView::ProfileOutlineView(ProfileSidebarModel* model, QWidget* parent)
    : QTreeView(parent), m_model(model), m_delegate(new ProfileRowDelegate(*model, this)) {
    ProfileOutlineElement::install();
    // Setting the model also creates the selection model, which is why methods that may run
    // earlier test `selectionModel()` for null.
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Capturing `this` is sound because the delegate is a child of this view and goes with it.
    m_delegate->setToggleHandler(
        [this](const QModelIndex& row, bool enabled) { onToggleRow(row, enabled); });
}

// Builds the option for a row outside a normal paint, so that hit tests on the check box and the
// drag picture use the same geometry. The base option knows nothing of a particular row, so its
// rectangle and selected state are filled in here. The rectangle is in viewport coordinates.
QStyleOptionViewItem ProfileOutlineView::rowOption(const QModelIndex& row) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(row);
    if (selectionModel() && selectionModel()->isSelected(row))
        option.state |= QStyle::State_Selected;
    return option;
}

// Counts group rows along with their profiles, as the groups stay open: 3 built-in and 2 custom
// profiles give 4 + 3 = 7.
int ProfileOutlineView::shownRowCount() const {
    int count = 0;
    for (int group = 0; group < m_model->rowCount(); ++group)
        count += 1 + m_model->rowCount(m_model->index(group, 0));
    return count;
}

// Walks the groups and takes off the rows it passes. With 3 built-in and 2 custom profiles,
// position 5 loses 1 for the first header and 3 for its profiles; the remaining 1 loses the second
// header and becomes 0, the first custom profile. A position past the end, here 7, gives an
// invalid index.
QModelIndex ProfileOutlineView::shownRow(int position) const {
    if (position < 0)
        return {};
    for (int group = 0; group < m_model->rowCount(); ++group) {
        const QModelIndex header = m_model->index(group, 0);
        if (position == 0)
            return header;
        --position;
        const int count = m_model->rowCount(header);
        if (position < count)
            return m_model->index(position, 0, header);
        position -= count;
    }
    return {};
}

// The inverse of `shownRow`, used to number the children in accessibility events. In the same list
// the first custom profile gets 4 for the whole built-in group, 1 for its own header and 0 for its
// row, which makes 5. A row of another model gives -1.
int ProfileOutlineView::shownPosition(const QModelIndex& row) const {
    if (!row.isValid() || row.model() != m_model)
        return -1;
    const QModelIndex parent = row.parent();
    const int group = parent.isValid() ? parent.row() : row.row();
    int position = 0;
    for (int earlier = 0; earlier < group; ++earlier)
        position += 1 + m_model->rowCount(m_model->index(earlier, 0));
    return parent.isValid() ? position + 1 + row.row() : position;
}

void ProfileOutlineView::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    const QModelIndex pressed = indexAt(position);
    if (!pressed.isValid()) {
        // A press on the empty area deselects. `selectionDidChange` hears of it and clears the
        // editor's selection too.
        clearSelection();
        setCurrentIndex(QModelIndex());
        event->accept();
        return;
    }
    m_dragStart.reset();
    // A drag may begin on a profile row but not on its check box, so that a slightly moving click
    // still toggles. Group rows lack the drag flag and never set a start point.
    if (event->button() == Qt::LeftButton && pressed.flags().testFlag(Qt::ItemIsDragEnabled) &&
        !m_delegate->checkboxRect(rowOption(pressed), pressed).contains(position))
        m_dragStart = position;
    QTreeView::mousePressEvent(event);
}

void ProfileOutlineView::mouseMoveEvent(QMouseEvent* event) {
    // The pointer must travel the platform's drag distance first. The distance is the sum of both
    // axes: 6 across and 5 down count as 11.
    if (m_dragStart && event->buttons().testFlag(Qt::LeftButton) &&
        (event->position().toPoint() - *m_dragStart).manhattanLength() >=
            QApplication::startDragDistance()) {
        // The row is looked up where the button went down, since by now the pointer may be over a
        // neighbour.
        const QModelIndex row = indexAt(*m_dragStart);
        // Cleared before the drag, because `exec` runs its own event loop until the drop and later
        // moves must not start a second drag.
        m_dragStart.reset();
        if (row.isValid())
            dragRow(row);
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void ProfileOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragStart.reset();
    // The base class goes first: it passes the release to the delegate, which can complete a click
    // on the check box. Cancelling before that would lose the click.
    QTreeView::mouseReleaseEvent(event);
    // A check box held down by a press whose release fell outside every row.
    if (m_delegate->cancelPress())
        viewport()->update();
}

bool ProfileOutlineView::hasSelectedRow() const {
    return selectionModel() && selectionModel()->hasSelection();
}

void ProfileOutlineView::keyPressEvent(QKeyEvent* event) {
    // Both keys delete, since keyboards differ in which one is at hand. With nothing selected they
    // fall through to the tree.
    const bool isDelete = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (isDelete && hasSelectedRow()) {
        onDelete();
        event->accept();
        return;
    }
    // Space toggles only when pressed alone. Caps Lock is not among Qt's modifiers, so it has to
    // be looked up in the native ones; with it on, the key goes to the tree as usual.
    const bool isBareSpace =
        event->key() == Qt::Key_Space && event->text() == QStringLiteral(" ") &&
        event->modifiers() == Qt::NoModifier && (event->nativeModifiers() & capsLockMask) == 0;
    if (isBareSpace && hasSelectedRow()) {
        onToggle();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Replaces the base class's drag, which would build its data from the model. This way both routes
// to a drag end in `dragRow`.
void ProfileOutlineView::startDrag(Qt::DropActions) {
    dragRow(currentIndex());
}

void ProfileOutlineView::dragRow(const QModelIndex& row) {
    // The data is fetched before the QDrag is made, so a group row or a failed export ends here
    // with nothing to undo.
    std::unique_ptr<QMimeData> data = dragData(row);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes over the mime data, hence the release.
    drag->setMimeData(data.release());
    // The row as it is painted.
    QStyleOptionViewItem option = rowOption(row);
    const qreal ratio = devicePixelRatioF();
    // The picture is sized in device pixels and then marked with the ratio: a row of 200 by 40 at
    // ratio 2 needs 400 by 80 pixels, and would look blurred without this.
    QPixmap image(option.rect.size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The rectangle still holds the row's place in the viewport. Left there, a row further
        // down would be painted outside the picture.
        option.rect.moveTo(0, 0);
        m_delegate->paint(&painter, option, row);
    }
    drag->setPixmap(image);
    // Only a copy: a target that asks to move would otherwise take the row out of the list.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void ProfileOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    if (canDrop(event->mimeData(), event->source())) {
        // Sets the action to copy whatever the source proposed, so that a source that would move
        // its files is not told to remove them.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ProfileOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    // The drop is always on the whole list, wherever the pointer is.
    if (canDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        // Passing the whole viewport tells Qt that the answer is the same everywhere, so it may
        // leave out further move events.
        event->accept(viewport()->rect());
    } else {
        event->ignore(viewport()->rect());
    }
}

void ProfileOutlineView::dropEvent(QDropEvent* event) {
    // The drop counts as accepted only if the sidebar really took the files. The result is what
    // the source application sees.
    if (performDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

QItemSelectionModel::SelectionFlags
ProfileOutlineView::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // A click on a group row leaves the selection as it is, where the base class might have
    // cleared it. An invalid index still goes to the base class.
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

void ProfileOutlineView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The tree's own events count a header element that the list's elements do not have (and
    // every row is shown in full, so the tree has no more to repaint).
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // The child number must count as `shownRow` does, group rows included, or a screen reader
        // would announce the wrong row.
        event.setChild(shownPosition(current));
        QAccessible::updateAccessibility(&event);
    }
}

void ProfileOutlineView::selectionChanged(const QItemSelection& selected,
                                          const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // The list allows one selected row and has one column, so the first index of each side is the
    // whole change. `value(0)` gives an invalid index for an empty side, which the loop skips.
    const std::pair<QModelIndex, QAccessible::Event> changes[] = {
        {selected.indexes().value(0), QAccessible::SelectionAdd},
        {deselected.indexes().value(0), QAccessible::SelectionRemove},
    };
    for (const auto& [row, type] : changes) {
        if (!row.isValid())
            continue;
        QAccessibleEvent event(this, type);
        event.setChild(shownPosition(row));
        QAccessible::updateAccessibility(&event);
    }
}

// ---- the sidebar

ProfileSidebarViewController::ProfileSidebarViewController(ProfileEditorModel& editor,
                                                           QWidget* parent)
    : QWidget(parent), m_editor(editor), m_actionButton(new QToolButton),
      m_contextMenu(new QMenu(this)),
      m_removeButton(new FooterButton(&icons::remove, localized("Delete Profile"))),
      m_builtInHeader{localized("Built-in")}, m_customHeader{localized("Custom")} {
    // The model is made without a parent because the tree needs it in its constructor; the tree
    // becomes its parent just below.
    m_model = new ProfileSidebarModel(m_builtInHeader, m_customHeader);
    m_outlineView = new ProfileOutlineView(m_model);
    // The rows go with the tree that shows them, after it.
    m_model->setParent(m_outlineView);
    // Must come before the tracking starts: `reload` uses the tree, its selection model and the
    // footer's buttons.
    loadView();
    // The loop holds the sidebar weakly: it lives in a field of the sidebar and ends with it.
    QPointer<ProfileSidebarViewController> weak(this);
    m_observation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->reload();
    });
    m_observation->track();
}

// Sets up the tree, its callbacks and the layout. The tree calls its callbacks without testing
// whether they are set, so they are filled in here, before it can receive an event.
void ProfileSidebarViewController::loadView() {
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setRootIsDecorated(false);
    // With folding off, no indentation and no decoration the groups read as plain headings. The
    // position arithmetic of the tree relies on the groups staying open.
    m_outlineView->setItemsExpandable(false);
    m_outlineView->setExpandsOnDoubleClick(false);
    m_outlineView->setIndentation(0);
    // Rows are measured one by one, as a group row and a profile row need not be equally high.
    m_outlineView->setUniformRowHeights(false);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outlineView->setFrameShape(QFrame::NoFrame);
    m_outlineView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_outlineView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_outlineView->header()->setStretchLastSection(true);
    m_outlineView->setAccessibleName(localized("Profiles"));
    // The connection lasts as long as the tree: `reload` resets the model but never sets another,
    // so the selection model stays the same object.
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ProfileSidebarViewController::selectionDidChange);

    // Rows drag out as files (the tree starts their drags itself); files dropped anywhere on
    // the list are imported.
    m_outlineView->setDragEnabled(false);
    m_outlineView->setAcceptDrops(true);
    m_outlineView->setDropIndicatorShown(false);
    m_outlineView->setDragDropMode(QAbstractItemView::DragDrop);
    m_outlineView->setDefaultDropAction(Qt::CopyAction);

    // The callbacks are held by the tree, so they reach the sidebar through a weak pointer and do
    // nothing once it is gone.
    QPointer<ProfileSidebarViewController> weak(this);
    m_outlineView->onDelete = [weak] {
        if (weak)
            weak->removeProfile();
    };
    m_outlineView->onToggle = [weak] {
        if (weak)
            weak->toggleSelectedProfile();
    };
    // A row's check box or its accessibility action.
    m_outlineView->onToggleRow = [weak](const QModelIndex& row, bool enabled) {
        if (!weak)
            return;
        if (const SidebarProfile* item = weak->m_model->item(row))
            weak->setEnabled(enabled, item->profile.id);
    };
    m_outlineView->dragData = [weak](const QModelIndex& row) -> std::unique_ptr<QMimeData> {
        return weak ? weak->dragData(row) : nullptr;
    };
    m_outlineView->canDrop = [weak](const QMimeData* data, const QObject* source) {
        return weak && weak->validateDrop(data, source);
    };
    m_outlineView->performDrop = [weak](const QMimeData* data, const QObject* source) {
        return weak && weak->acceptDrop(data, source);
    };

    m_outlineView->setContextMenuPolicy(Qt::CustomContextMenu);
    // With the custom policy the tree sends a signal instead of showing a menu itself. The
    // position comes in viewport coordinates, which `showContextMenu` relies on.
    connect(m_outlineView, &QWidget::customContextMenuRequested, this,
            &ProfileSidebarViewController::showContextMenu);
    // Both menus report their closing to the same slot, because either one can hold back a reset
    // of the rows.
    connect(m_contextMenu, &QMenu::aboutToHide, this, &ProfileSidebarViewController::menuDidClose);

    QWidget* footer = makeFooter();
    footer->setFixedHeight(30);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_outlineView, 1);
    layout->addWidget(footer);
}

QWidget* ProfileSidebarViewController::makeFooter() {
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(separator(QFrame::HLine));

    m_addButton = new FooterButton(&icons::add, localized("New Profile"));
    connect(m_addButton, &QToolButton::clicked, this, &ProfileSidebarViewController::addProfile);
    connect(m_removeButton, &QToolButton::clicked, this,
            &ProfileSidebarViewController::removeProfile);

    m_actionButton->setAutoRaise(true);
    m_actionButton->setFixedSize(34, 22);
    // Without focus of its own, the button leaves the keyboard with the list when it is clicked.
    m_actionButton->setFocusPolicy(Qt::NoFocus);
    // The menu opens on the press itself; the button has no action of its own.
    m_actionButton->setPopupMode(QToolButton::InstantPopup);
    m_actionButton->setIcon(icons::moreActions(16, colors::label(palette()), devicePixelRatioF()));
    m_actionButton->setToolTip(localized("More Actions"));
    m_actionButton->setAccessibleName(localized("More Actions"));
    auto* actionMenu = new QMenu(m_actionButton);
    m_actionButton->setMenu(actionMenu);
    // The items follow the selection: they are made anew each time the menu opens.
    connect(actionMenu, &QMenu::aboutToShow, this,
            &ProfileSidebarViewController::rebuildActionMenu);
    connect(actionMenu, &QMenu::aboutToHide, this, &ProfileSidebarViewController::menuDidClose);
    // Fills the menu once now, so it has items before its first opening.
    rebuildActionMenu();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 0, 0);
    buttons->setSpacing(0);
    const auto addSeparator = [buttons] {
        QFrame* line = separator(QFrame::VLine);
        line->setFixedSize(1, 14);
        buttons->addWidget(line);
    };
    buttons->addWidget(m_addButton);
    addSeparator();
    buttons->addWidget(m_removeButton);
    addSeparator();
    buttons->addWidget(m_actionButton);
    buttons->addStretch();
    // The stretches above and below centre the buttons in the height that the line on top leaves
    // over.
    column->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    return footer;
}

// Reads everything it shows from the editor and the conditioning controller, makes new lists, then
// resets the tree and restores scroll position, open groups and selection. It also runs directly,
// after a refused change and after a menu closes.
void ProfileSidebarViewController::reload() {
    Q_ASSERT(isMainThread(this));
    ConditioningController& conditioning = m_editor.conditioning();
    // Any change of the library (profiles, enabled set) makes a new run.
    observe(m_editor, &ProfileEditorModel::profilesChanged);
    observe(m_editor, &ProfileEditorModel::selectionChanged);
    const std::optional<QUuid> selection = m_editor.selection();
    observe(conditioning, &ConditioningController::engineStateChanged);
    const std::optional<QUuid> activeID = conditioning.activeProfileID();

    const auto items = [&](std::vector<Profile> profiles) {
        auto result = std::make_shared<std::vector<SidebarProfile>>();
        result->reserve(profiles.size());
        for (Profile& profile : profiles) {
            // The id is copied first, because the profile is moved into the item before the
            // remaining fields are worked out from the id.
            const QUuid id = profile.id;
            // With no active profile `activeID` is empty, and an empty optional equals no id, so
            // no row is marked active.
            result->push_back({std::move(profile), activeID == id, m_editor.isEnabled(id),
                               m_editor.canToggleEnabled(id)});
        }
        return ProfileSidebarModel::Items(std::move(result));
    };
    m_builtInItems = items(m_editor.builtInProfiles());
    m_customItems = items(m_editor.customProfiles());
    // Done before the menu test below, so the button is up to date even while the rows have to
    // wait.
    m_removeButton->setEnabled(selection && m_editor.canDelete(*selection));

    // Resetting the tree closes an open popup menu on X11, so while one of the list's menus is
    // open the rows are rebuilt only once it has closed.
    if (isMenuOpen()) {
        m_rowsArePending = true;
        return;
    }
    m_rowsArePending = false;
    // The selection is about to be cleared and set again in code. `selectionDidChange` ignores
    // this, or it would send these steps back to the editor as the user's choice.
    m_isReloading = true;
    // The list stays where the user scrolled it; a reload does not scroll to the selection.
    QScrollBar* scroller = m_outlineView->verticalScrollBar();
    const int scrolled = scroller->value();
    const bool autoScrolls = m_outlineView->hasAutoScroll();
    // Making a row current would otherwise scroll to it. The former setting is put back at the
    // end.
    m_outlineView->setAutoScroll(false);
    m_model->reset(m_builtInItems, m_customItems);
    // Both groups always open. Only the group rows have children: opening the whole tree
    // would also remember every profile row as opened.
    for (const QModelIndex& group : {m_model->builtInHeaderRow(), m_model->customHeaderRow()}) {
        // A reset forgets which rows were open, so this is needed each time. The custom row is
        // invalid while there are no custom profiles.
        if (group.isValid())
            m_outlineView->setExpanded(group, true);
    }

    QItemSelectionModel* rows = m_outlineView->selectionModel();
    // The editor's selection may name a profile that is no longer in the lists; the tree then
    // shows no selection.
    const QModelIndex selected = selection ? row(*selection) : QModelIndex();
    if (selected.isValid()) {
        rows->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect);
    } else {
        rows->clearSelection();
        // Clearing the selection leaves the current row alone, so it is dropped separately.
        rows->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    // Comes after the rows and the selection are in place, since both can move the list.
    scroller->setValue(scrolled);
    m_outlineView->setAutoScroll(autoScrolls);
    m_isReloading = false;
}

bool ProfileSidebarViewController::isMenuOpen() const {
    return m_contextMenu->isVisible() ||
           (m_actionButton->menu() && m_actionButton->menu()->isVisible());
}

void ProfileSidebarViewController::menuDidClose() {
    if (!m_rowsArePending)
        return;
    // After the menu has gone and its chosen action has run.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Both conditions are tested again: by now another reload may have done the work, or
            // the other menu may have opened, whose closing will bring us back here.
            if (m_rowsArePending && !isMenuOpen())
                reload();
        },
        Qt::QueuedConnection);
}

QModelIndex ProfileSidebarViewController::row(const QUuid& profileID) const {
    return m_model->row(profileID);
}

// Returns a copy, which stays good when a reload replaces the list the row came from.
std::optional<Profile> ProfileSidebarViewController::profile(const QModelIndex& row) const {
    if (const SidebarProfile* item = m_model->item(row))
        return item->profile;
    return std::nullopt;
}

// Passes the user's choice on to the editor, which holds the selection that menus and actions go
// by. No selected row becomes an empty selection.
void ProfileSidebarViewController::selectionDidChange() {
    if (m_isReloading)
        return;
    const QModelIndexList selected = m_outlineView->selectionModel()->selectedRows();
    const std::optional<Profile> chosen =
        selected.isEmpty() ? std::nullopt : profile(selected.front());
    m_editor.setSelection(chosen ? std::optional<QUuid>(chosen->id) : std::nullopt);
}

// ---- actions

void ProfileSidebarViewController::addProfile() {
    // Without a delegate the command does nothing. The same holds for removing, duplicating,
    // importing and exporting, and none of them passes a profile along.
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->createNewProfile();
}

void ProfileSidebarViewController::removeProfile() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->deleteSelectedProfile();
}

void ProfileSidebarViewController::duplicateProfile() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->duplicateSelectedProfile();
}

void ProfileSidebarViewController::importProfiles() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->presentImportPanel();
}

void ProfileSidebarViewController::exportProfile() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->presentExportPanel();
}

void ProfileSidebarViewController::toggleEnabled() {
    toggleSelectedProfile();
}

// ---- enabling

void ProfileSidebarViewController::toggleSelectedProfile() {
    Q_ASSERT(isMainThread(this));
    // Goes by the editor's selection, not the tree's, since the rows can lag behind while a menu
    // is open.
    const std::optional<QUuid> selection = m_editor.selection();
    // Toggling from the keyboard arrives here without a disabled menu item in between, so the
    // permission has to be asked for here.
    if (!selection || !m_editor.canToggleEnabled(*selection))
        return;
    setEnabled(!m_editor.isEnabled(*selection), *selection);
}

// The step shared by user actions and undo commands: it makes the change but records nothing.
// False means the library refused, which tells a command to drop out of the history.
bool ProfileSidebarViewController::changeEnabled(bool enabled, const QUuid& profileID) {
    if (m_editor.setEnabled(enabled, profileID))
        return true;
    // The checkbox the user clicked shows a state the model did not take.
    reload();
    return false;
}

void ProfileSidebarViewController::setEnabled(bool enabled, const QUuid& profileID,
                                              const std::optional<QString>& actionName) {
    Q_ASSERT(isMainThread(this));
    // A refused change must not reach the undo history, as there would be nothing to undo.
    if (!changeEnabled(enabled, profileID))
        return;
    QUndoStack* undo = profilesUndoStack(this);
    // Without an undo stack the change stands; it just cannot be undone.
    if (!undo)
        return;
    const QString name =
        actionName.value_or(enabled ? localized("Enable Profile") : localized("Disable Profile"));
    // The stack takes ownership and calls `redo` during the push. The command skips that first
    // call, so the change above must already have been made.
    undo->push(new ProfileEnableCommand(this, enabled, profileID, name));
}

// ---- menus

QList<QAction*> ProfileSidebarViewController::makeProfileMenuItems(QObject* parent,
                                                                   bool includeImport) {
    // The items describe the editor's selection at this moment. Without one they are still made,
    // but everything except importing is disabled.
    const std::optional<Profile> selected = m_editor.selectedProfile();
    const auto item = [this, parent](const QString& title,
                                     void (ProfileSidebarViewController::*handler)(),
                                     bool enabled) {
        auto* action = new QAction(title, parent);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    QAction* duplicate =
        item(localized("Duplicate"), &ProfileSidebarViewController::duplicateProfile,
             selected && m_editor.canDuplicate(selected->id));
    // Shown in the menu; the window's own Duplicate command takes the key.
    duplicate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Limited to the widget so that it does not compete with the window's command, which would
    // make the key ambiguous.
    duplicate->setShortcutContext(Qt::WidgetShortcut);

    // With nothing selected the item reads "Disable Profile" and is greyed out.
    const bool showsDisable = !selected || m_editor.isEnabled(selected->id);
    QAction* toggle =
        item(showsDisable ? localized("Disable Profile") : localized("Enable Profile"),
             &ProfileSidebarViewController::toggleEnabled,
             selected && m_editor.canToggleEnabled(selected->id));

    auto* separatorItem = new QAction(parent);
    separatorItem->setSeparator(true);

    QList<QAction*> items{duplicate, toggle, separatorItem};
    if (includeImport) {
        items.append(item(localized("Import Profiles\u2026"),
                          &ProfileSidebarViewController::importProfiles, true));
    }
    // A menu reads "&" as the mark of its access key: the name's own are doubled to show.
    QAction* exportItem =
        item(selected ? localized("Export \u201c%1\u201d\u2026")
                            .arg(QString(selected->name).replace(u'&', QStringLiteral("&&")))
                      : localized("Export Profile\u2026"),
             &ProfileSidebarViewController::exportProfile, selected.has_value());
    items.append(exportItem);
    return items;
}

void ProfileSidebarViewController::rebuildActionMenu() {
    Q_ASSERT(isMainThread(this));
    QMenu* menu = m_actionButton->menu();
    // Makes a menu if the button has none, so the method does not depend on `makeFooter` having
    // run.
    if (!menu) {
        menu = new QMenu(m_actionButton);
        m_actionButton->setMenu(menu);
    }
    // The old items belong to the menu; clear() deletes them.
    menu->clear();
    // The button shows the action symbol itself, so the menu needs no title item.
    menu->addActions(makeProfileMenuItems(menu));
}

bool ProfileSidebarViewController::prepareContextMenu(const QModelIndex& clickedRow) {
    Q_ASSERT(isMainThread(this));
    m_contextMenu->clear();
    const std::optional<Profile> clicked = profile(clickedRow);
    // The header of a group and the empty area carry no profile, so no menu is shown for them.
    if (!clicked)
        return false;
    // The clicked row becomes the selection before the items are made for it.
    if (m_editor.selection() != clicked->id)
        m_editor.setSelection(clicked->id);

    // The list's own menu offers everything of the pull-down but importing.
    m_contextMenu->addActions(makeProfileMenuItems(m_contextMenu, false));
    // Built-in profiles get no Delete item at all, rather than a disabled one.
    if (!clicked->isBuiltIn()) {
        m_contextMenu->addSeparator();
        QAction* remove = m_contextMenu->addAction(localized("Delete\u2026"));
        connect(remove, &QAction::triggered, this, &ProfileSidebarViewController::removeProfile);
    }
    return true;
}

void ProfileSidebarViewController::showContextMenu(const QPoint& position) {
    // `popup` returns at once instead of waiting for a choice, so `reload` can run while the menu
    // is open and has to check for it.
    if (prepareContextMenu(m_outlineView->indexAt(position)))
        m_contextMenu->popup(m_outlineView->viewport()->mapToGlobal(position));
}

// ---- drag and drop

std::unique_ptr<QMimeData> ProfileSidebarViewController::dragData(const QModelIndex& row) {
    Q_ASSERT(isMainThread(this));
    const std::optional<Profile> dragged = profile(row);
    if (!dragged)
        return nullptr;
    // The stored profile, not an unsaved edit of it.
    const JsonResult<QByteArray> data = m_editor.profiles().exportData({dragged->id});
    if (!data)
        return nullptr;
    // The file is written when the drag begins, not at the drop, because its URL has to exist by
    // then.
    const std::expected<QString, QString> path = m_dragFiles.write(dragged->name, *data);
    if (!path)
        return nullptr;
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(*path)});
    return mime;
}

// Picks the files worth importing and silently leaves out the rest: of three dropped files with
// one profile among them, just that one is returned.
QList<QUrl> ProfileSidebarViewController::profileFileURLs(const QMimeData* data) const {
    QList<QUrl> result;
    if (!data || !data->hasUrls())
        return result;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // `suffix` is the part after the last dot, so "a.b.c" gives "c". Lowering it accepts names
        // written in capitals.
        if (QFileInfo(path).suffix().toLower() != ProfileTransfer::fileExtension)
            continue;
        // Skips files that `m_dragFiles` counts as its own, so a profile dragged out of the list
        // does not come back as an import.
        if (m_dragFiles.contains(path))
            continue;
        result.append(url);
    }
    return result;
}

bool ProfileSidebarViewController::validateDrop(const QMimeData* data,
                                                const QObject* source) const {
    Q_ASSERT(isMainThread(this));
    // The source is null for a drag from another application; then the files alone decide. A row
    // dropped on its own list is refused.
    if (source && source == m_outlineView)
        return false;
    // One usable file is enough for the whole drop to be welcome.
    return !profileFileURLs(data).isEmpty();
}

bool ProfileSidebarViewController::acceptDrop(const QMimeData* data, const QObject* source) {
    Q_ASSERT(isMainThread(this));
    if (source && source == m_outlineView)
        return false;
    // The files are picked again at the drop, as nothing is kept from the hover. Unlike
    // `validateDrop`, this also needs a delegate to hand them to.
    const QList<QUrl> urls = profileFileURLs(data);
    ProfileSidebarDelegate* delegate = m_delegate.get();
    if (urls.isEmpty() || !delegate)
        return false;
    delegate->importFiles(urls);
    // True means the files were handed over; it says nothing about how the import went.
    return true;
}

} // namespace nimbrel
