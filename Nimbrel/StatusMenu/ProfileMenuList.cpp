/*
 * Lets a menu hold a long, scrolling column of rows by reusing a fixed set of row views over a
 * vector of items. The first shown index and the current index are the shared state: scrolling
 * changes the first and refills the views, while pointer and keys change the second, and both emit
 * highlightMayHaveChanged. Keys arrive through an event filter on the parent menu, so the list
 * must become a child of a QMenu and be given its menu item before it can highlight or take keys.
 * Accessible items are made on demand and told of later changes.
 */
#include "Nimbrel/StatusMenu/ProfileMenuList.h"

#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"
#include "NimbrelCore/Support/Localized.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

namespace nimbrel {

namespace {

// One notch of a mouse wheel.
constexpr int wheelNotch = 120;

} // namespace

// Builds the row views once; later scrolling and updates only put other items into them, so the
// number of rows stays fixed for the list's lifetime.
ProfileMenuList::ProfileMenuList(std::vector<StatusMenuModel::ProfileItem> items,
                                 bool rowsAreEnabled, int maximumVisibleRows, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_rowsAreEnabled(rowsAreEnabled),
      m_rowHeight(ProfileMenuRowView::preferredHeight()) {
    installStatusMenuAccessibility();
    // The pointer's moves come here from the rows, to highlight the row under it, and go on to
    // the menu, which then highlights the list.
    setMouseTracking(true);
    // The menu must keep the keyboard focus; the list gets its keys through eventFilter() instead.
    setFocusPolicy(Qt::NoFocus);

    // With 500 items and a maximum of 20 this gives 20 rows; with 3 items and a maximum of 0 it
    // gives 1; an empty list gets none.
    const int rowCount = std::min(int(m_items.size()), std::max(maximumVisibleRows, 1));
    m_rows.reserve(std::size_t(rowCount));
    for (int i = 0; i < rowCount; ++i) {
        auto* row = new ProfileMenuRowView(m_items[std::size_t(i)], m_rowsAreEnabled, this);
        // The row's profile changes as the list scrolls: the choice is the one it shows now.
        row->setOnChoose([this, row] { m_onChoose(row->item().id); });
        m_rows.emplace_back(row);
    }

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // The bar's value is the index of the first shown item: 500 items in 20 rows give 0 to 480,
    // the same limit showFrom() clamps to.
    m_scrollBar->setRange(0, std::max(int(m_items.size()) - rowCount, 0));
    m_scrollBar->setPageStep(std::max(rowCount, 1));
    m_scrollBar->setSingleStep(1);
    // scrolls() compares the items with the rows, so this has to come after the rows are made.
    m_scrollBar->setVisible(scrolls());
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &ProfileMenuList::showFrom);

    // sizeHint() asks the scroll bar for its width when the list scrolls, so the bar must exist by
    // now.
    const QSize size = sizeHint();
    resize(size);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The accessible items were registered by hand in accessibleRow(), so they are removed by their
// ids here; an id of 0 marks an item nobody asked for.
ProfileMenuList::~ProfileMenuList() {
    for (const QAccessible::Id id : m_accessibleRows) {
        if (id != 0)
            QAccessible::deleteAccessibleInterface(id);
    }
}

void ProfileMenuList::update(std::vector<StatusMenuModel::ProfileItem> items, bool rowsAreEnabled) {
    // The old values are kept until the rows show the new ones, so that announceChanges() can
    // compare both and an assistive technology that reacts to an event already reads the new
    // state.
    std::vector<StatusMenuModel::ProfileItem> old = std::exchange(m_items, std::move(items));
    const bool wasEnabled = std::exchange(m_rowsAreEnabled, rowsAreEnabled);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const std::size_t index = std::size_t(m_first) + i;
        if (m_rows[i] && index < m_items.size())
            m_rows[i]->update(m_items[index], m_rowsAreEnabled);
    }
    announceChanges(old, wasEnabled);
}

QAccessibleInterface* ProfileMenuList::accessibleRow(int index) const {
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    // Grows to the item count on first use and never shrinks, so ids handed out earlier keep their
    // place.
    if (m_accessibleRows.size() < m_items.size())
        m_accessibleRows.resize(m_items.size(), 0);
    QAccessible::Id& id = m_accessibleRows[std::size_t(index)];
    if (id == 0) {
        auto* self = const_cast<ProfileMenuList*>(this);
        // Registering hands the interface to Qt's accessibility cache and must happen once for
        // each interface; the stored id finds it again on later calls.
        id = QAccessible::registerAccessibleInterface(new ProfileRowAccessible(self, index));
    }
    return QAccessible::accessibleInterface(id);
}

QString ProfileMenuList::accessibleValue(const StatusMenuModel::ProfileItem& item) {
    // Active wins when an item is both active and selected.
    if (item.isActive)
        return localized("active");
    if (item.isSelected)
        return localized("selected");
    return QString();
}

void ProfileMenuList::announceFocus(int index) {
    // Moving the current index while another menu item is highlighted stays silent;
    // enteredFromMenu() and the keys move it once the list's own item is active.
    if (!hasKeyboardHighlight(index) || !accessibilityIsHeard())
        return;
    QAccessibleEvent focus(accessibleRow(index), QAccessible::Focus);
    sendAccessibilityEvent(&focus);
}

void ProfileMenuList::announceChanges(const std::vector<StatusMenuModel::ProfileItem>& old,
                                      bool wasEnabled) {
    // Only items an assistive technology has asked for can be known to it.
    const std::size_t count = std::min({old.size(), m_items.size(), m_accessibleRows.size()});
    // Items are compared by position, so a profile that moved to another index is announced as
    // changed values at both places.
    for (std::size_t i = 0; i < count; ++i) {
        if (m_accessibleRows[i] == 0)
            continue;
        QAccessibleInterface* row = QAccessible::accessibleInterface(m_accessibleRows[i]);
        const StatusMenuModel::ProfileItem& before = old[i];
        const StatusMenuModel::ProfileItem& now = m_items[i];
        if (before.title != now.title) {
            QAccessibleEvent event(row, QAccessible::NameChanged);
            sendAccessibilityEvent(&event);
        }
        if (before.subtitle != now.subtitle) {
            QAccessibleEvent event(row, QAccessible::DescriptionChanged);
            sendAccessibilityEvent(&event);
        }
        if (accessibleValue(before) != accessibleValue(now)) {
            QAccessibleValueChangeEvent event(row, accessibleValue(now));
            sendAccessibilityEvent(&event);
        }
        // The flags name which states changed, not their new values; the new state is read from
        // the accessible item itself.
        QAccessible::State changed;
        changed.disabled = wasEnabled != m_rowsAreEnabled;
        changed.checked = before.isActive != now.isActive;
        if (changed.disabled || changed.checked) {
            QAccessibleStateChangeEvent event(row, changed);
            sendAccessibilityEvent(&event);
        }
    }
}

bool ProfileMenuList::scrolls() const {
    return m_items.size() > m_rows.size();
}

int ProfileMenuList::rowsWidth() const {
    // The bar's size hint is used rather than its geometry, which resizeEvent() sets from this
    // very width.
    return width() - (scrolls() ? m_scrollBar->sizeHint().width() : 0);
}

QSize ProfileMenuList::sizeHint() const {
    const int scrollBarWidth = scrolls() ? m_scrollBar->sizeHint().width() : 0;
    return {ProfileMenuRowView::rowWidth + scrollBarWidth, int(m_rows.size()) * m_rowHeight};
}

QSize ProfileMenuList::minimumSizeHint() const {
    return sizeHint();
}

void ProfileMenuList::resizeEvent(QResizeEvent*) {
    // The scroll bar on the trailing side, as a scroll area puts it: on the left in a
    // right-to-left layout.
    const int rowWidth = rowsWidth();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i])
            m_rows[i]->setGeometry(QStyle::visualRect(
                layoutDirection(), rect(), QRect(0, int(i) * m_rowHeight, rowWidth, m_rowHeight)));
    }
    m_scrollBar->setGeometry(QStyle::visualRect(layoutDirection(), rect(),
                                                QRect(rowWidth, 0, width() - rowWidth, height())));
}

// Every scroll ends here: the scroll bar's signal, the wheel and scrollToShow(). Out-of-range
// values are clamped, so callers may overshoot.
void ProfileMenuList::showFrom(int first) {
    first = std::clamp(first, 0, std::max(int(m_items.size()) - int(m_rows.size()), 0));
    if (first == m_first)
        return;
    // Stored before the bar is moved: setValue() emits valueChanged, which calls this method
    // again, and the comparison above then ends that inner call.
    m_first = first;
    m_scrollBar->setValue(first);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i])
            m_rows[i]->update(m_items[std::size_t(m_first) + i], m_rowsAreEnabled);
    }
    Q_EMIT highlightMayHaveChanged();
}

void ProfileMenuList::scrollToShow(int index) {
    if (index < 0 || index >= int(m_items.size()))
        return;
    // An item above the view becomes the top row, one below it the bottom row. With 20 rows from
    // index 0, asking for 25 shows from 25 - 20 + 1 = 6, that is 6 to 25.
    if (index < m_first)
        showFrom(index);
    else if (index >= m_first + int(m_rows.size()))
        showFrom(index - int(m_rows.size()) + 1);
}

void ProfileMenuList::setCurrentIndex(int index) {
    // -1 stands for no current item, and is also what an empty list clamps to.
    index = std::clamp(index, -1, int(m_items.size()) - 1);
    if (index == m_current)
        return;
    m_current = index;
    Q_EMIT highlightMayHaveChanged();
    // Assistive technologies follow the highlight as they follow a menu's own items.
    announceFocus(index);
}

const StatusMenuModel::ProfileItem* ProfileMenuList::currentItem() const {
    // update() leaves the current index as it was, so it is checked against the present items.
    if (m_current < 0 || m_current >= int(m_items.size()))
        return nullptr;
    return &m_items[std::size_t(m_current)];
}

// Unlike isHighlighted(), this works by item index and so also holds for an item that is scrolled
// out of view.
bool ProfileMenuList::hasKeyboardHighlight(int index) const {
    const QMenu* owner = menu();
    return index >= 0 && index == m_current && m_rowsAreEnabled && owner && m_menuItem &&
           owner->activeAction() == m_menuItem;
}

ProfileMenuRowView* ProfileMenuList::rowViewShowing(int index) const {
    const int slot = index - m_first;
    if (index < 0 || slot < 0 || slot >= int(m_rows.size()))
        return nullptr;
    return m_rows[std::size_t(slot)];
}

bool ProfileMenuList::pressRow(int index) {
    if (!m_rowsAreEnabled || index < 0 || index >= int(m_items.size()))
        return false;
    // Copied before the menu hides, so that the choice doesn't depend on the items still being the
    // same afterwards.
    const QUuid id = m_items[std::size_t(index)].id;
    // The menu closes first, so that whatever the choice opens comes up over a closed menu.
    if (QMenu* owner = menu())
        owner->hide();
    m_onChoose(id);
    return true;
}

bool ProfileMenuList::isHighlighted(const ProfileMenuRowView& row) const {
    const QMenu* owner = menu();
    if (!row.isRowEnabled() || !owner || !m_menuItem || owner->activeAction() != m_menuItem)
        return false;
    // A view doesn't know its index; its slot plus the first shown index gives it.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] == &row)
            return m_first + int(i) == m_current;
    }
    return false;
}

void ProfileMenuList::setMenuItem(QWidgetAction* item) {
    // Without this the former item would go on calling enteredFromMenu() when highlighted.
    if (m_menuItem)
        disconnect(m_menuItem, nullptr, this, nullptr);
    m_menuItem = item;
    if (item)
        connect(item, &QAction::hovered, this, &ProfileMenuList::enteredFromMenu);
}

QMenu* ProfileMenuList::menu() const {
    return qobject_cast<QMenu*>(parentWidget());
}

int ProfileMenuList::indexAt(QPoint position) const {
    const QRect rows =
        QStyle::visualRect(layoutDirection(), rect(), QRect(0, 0, rowsWidth(), height()));
    if (!rows.contains(position))
        return -1;
    // For a row height of 20, y = 50 falls in slot 2; with index 6 shown first that is item 8. The
    // check below covers a list taller than its rows.
    const int slot = position.y() / m_rowHeight;
    if (slot >= int(m_rows.size()))
        return -1;
    return m_first + slot;
}

void ProfileMenuList::moveTo(int index) {
    // Scrolls first, so that a row view already shows the item when the change of highlight is
    // signalled.
    scrollToShow(index);
    setCurrentIndex(index);
}

// False at either end hands the key back to the menu, which moves to its neighbouring item. With
// no current item (-1), Down goes to index 0 and Up leaves; in an empty list both leave.
bool ProfileMenuList::handleKey(const QKeyEvent& event) {
    const int last = int(m_items.size()) - 1;
    const int page = std::max(int(m_rows.size()), 1);
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Backtab:
        if (m_current <= 0)
            return false;
        moveTo(m_current - 1);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Tab:
        if (m_current >= last)
            return false;
        moveTo(m_current + 1);
        return true;
    case Qt::Key_PageUp:
        if (m_current <= 0)
            return false;
        // With 20 rows, a page up from 30 goes to 10, and from 5 it stops at 0.
        moveTo(std::max(m_current - page, 0));
        return true;
    case Qt::Key_PageDown:
        if (m_current >= last)
            return false;
        moveTo(std::min(m_current + page, last));
        return true;
    default:
        return false;
    }
}

void ProfileMenuList::enteredFromMenu() {
    // The menu highlighted the list. From the keyboard, the highlight starts at the end the
    // keys came from; from the pointer, the row under it is already the current one.
    const int key = std::exchange(m_keyForMenu, 0);
    // Zero means that no key led here, as after a pointer move. The exchange above uses the key
    // up, so that it can't steer a later entry.
    if (key == 0 || m_items.empty())
        return;
    if (key == Qt::Key_Up || key == Qt::Key_Backtab)
        moveTo(int(m_items.size()) - 1);
    else
        moveTo(0);
}

// Follows the list from one parent to the next, so that the filter sits on the current menu alone
// and an earlier one no longer sends it keys.
bool ProfileMenuList::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // The keys go to the menu, which keeps the keyboard focus: the list watches them there.
        if (m_watchedMenu)
            m_watchedMenu->removeEventFilter(this);
        m_watchedMenu = menu();
        if (m_watchedMenu) {
            m_watchedMenu->installEventFilter(this);
            presentProfileRows(*m_watchedMenu);
        }
    }
    return QWidget::event(event);
}

bool ProfileMenuList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedMenu && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Returning true keeps the key from the menu, which would otherwise move its own highlight
        // off the list as well.
        if (m_menuItem && m_watchedMenu->activeAction() == m_menuItem && handleKey(key))
            return true;
        // Noted before the menu acts on the key. Down on the item above the list is stored here,
        // the menu then highlights the list, and enteredFromMenu() starts at the first row.
        m_keyForMenu = key.key();
    }
    return QWidget::eventFilter(watched, event);
}

void ProfileMenuList::mouseMoveEvent(QMouseEvent* event) {
    // Forgets the last key, so that the highlight the menu now gives the list doesn't jump to its
    // first or last row.
    m_keyForMenu = 0;
    const int index = indexAt(event->position().toPoint());
    if (index >= 0)
        setCurrentIndex(index);
    // On to the menu, which highlights the list.
    event->ignore();
}

void ProfileMenuList::mouseReleaseEvent(QMouseEvent* event) {
    // A release that no row took would trigger the list's menu item.
    event->accept();
}

void ProfileMenuList::wheelEvent(QWheelEvent* event) {
    if (!scrolls()) {
        event->ignore();
        return;
    }
    event->accept();
    // Fine-grained wheels and touchpads send parts of a notch, which add up here. Three deltas of
    // 50 make 150: one notch is spent and 30 stays for the next event. Division rounds toward
    // zero, so it works alike in both directions.
    m_wheelDelta += event->angleDelta().y();
    const int notches = m_wheelDelta / wheelNotch;
    m_wheelDelta -= notches * wheelNotch;
    if (notches == 0)
        return;
    // A positive delta scrolls toward the start: from index 10, one notch at 3 lines per notch
    // shows from 7.
    showFrom(m_first - notches * QApplication::wheelScrollLines());
    // The pointer now lies over another profile.
    const int index = indexAt(event->position().toPoint());
    if (index >= 0)
        setCurrentIndex(index);
}

void ProfileMenuList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A widget action pushes its item's enabled flag onto its widget. A disabled list would lose
    // its rows' clicks; each row's own flag decides instead.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        setEnabled(true);
    // The direction can change without a change of size, so the rows and the bar are mirrored by
    // hand; the handler ignores its argument, which makes null fine here.
    if (event->type() == QEvent::LayoutDirectionChange)
        resizeEvent(nullptr);
}

ProfileMenuListAction::ProfileMenuListAction(ProfileMenuList* list, QObject* parent)
    : QWidgetAction(parent), m_list(list) {
    // A name for the item itself; assistive technologies meet its profiles instead.
    setText(localized("Profiles"));
    // The action takes ownership of the list, which is why it keeps only a guarded pointer to it.
    setDefaultWidget(list);
    // Connects the item's hovered signal, and lets the list tell whether it is the menu's active
    // item; until then no row counts as highlighted.
    list->setMenuItem(this);
}

} // namespace nimbrel
