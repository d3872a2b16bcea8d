/*
 * Presents a popup menu holding a list of profiles to Qt accessibility as one flat run of
 * children, with the list replaced by one item per profile. A menu is marked by a dynamic
 * property, which the interface factory, the child lookup and the event translation depend on.
 * Child indexes are computed afresh from the menu's actions at each request, so counting, lookup
 * and reverse lookup must all use the same per-action count. Update events pass through a handler
 * that rewrites action places into child indexes, then go to the sink if one is set, else to the
 * earlier handler, else to Qt. The marking call installs the factory and handler itself.
 */
#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"

#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "NimbrelCore/Support/Localized.h"

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

namespace nimbrel {

namespace {

// Marks a menu that shows a list of profiles.
constexpr char profileRowsProperty[] = "nimbrelPresentsProfileRows";

// The list's own widget and its row views are drawn pieces of the menu: assistive technologies
// meet the profiles as the menu's items instead, so these stay out of their way.
class PresentedByTheMenuAccessible final : public QAccessibleWidget {
public:
    explicit PresentedByTheMenuAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    // With no children reported, a walk down the widget tree stops here and the profiles are not
    // met a second time below the menu.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
};

// Qt asks this for an interface the first time an object is queried. A null result leaves the
// object to the other factories, so plain menus and unrelated widgets keep Qt's own interfaces.
QAccessibleInterface* statusMenuAccessibleFactory(const QString&, QObject* object) {
    if (auto* menuSwitch = qobject_cast<MenuSwitch*>(object))
        return new MenuSwitchAccessible(menuSwitch);
    // The mark is read at the moment the interface is made, so a menu queried before it is marked
    // gets Qt's ordinary one; presentProfileRows() deals with that case.
    if (auto* menu = qobject_cast<QMenu*>(object); menu && presentsProfileRows(*menu))
        return new ProfileRowsMenuAccessible(menu);
    if (qobject_cast<ProfileMenuList*>(object) || qobject_cast<ProfileMenuRowView*>(object))
        return new PresentedByTheMenuAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Null for a null action and for an action of another kind, which callers then treat as an
// ordinary item.
ProfileMenuList* profileListOf(const QAction* action) {
    const auto* item = qobject_cast<const ProfileMenuListAction*>(action);
    return item ? item->list() : nullptr;
}

// How many children the menu's interface gives `action`: one per profile for the list's item,
// one for any other.
int childrenOf(const QAction* action) {
    // An empty list contributes no children at all, so the actions after it move up by one place
    // compared with the menu's own order.
    if (const ProfileMenuList* list = profileListOf(action))
        return int(list->items().size());
    return 1;
}

// `offset` matters only for the list's action, where it is the profile's index. Any other action
// has a single child, so its offset is 0.
QAccessibleInterface* itemOf(QMenu* menu, QAction* action, int offset) {
    if (ProfileMenuList* list = profileListOf(action))
        return list->accessibleRow(offset);
    // A widget item is presented by its widget only while that widget sits in this menu; otherwise
    // the action gets a plain item like the rest.
    if (auto* widgetItem = qobject_cast<QWidgetAction*>(action)) {
        if (QWidget* widget = widgetItem->defaultWidget(); widget && widget->parentWidget() == menu)
            return QAccessible::queryAccessibleInterface(widget);
    }
    // An item that Qt's own accessibility already made (a submenu names its parent item) is
    // the same item here.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(action))
        return existing;
    // Registration hands the item to Qt's accessibility cache, which owns it from then on. The
    // next request for this action finds it through the query above instead of making a second
    // item.
    auto* item = new ProfileRowsMenuItemAccessible(menu, action);
    QAccessible::registerAccessibleInterface(item);
    return item;
}

// Qt's menu reports a change of its highlighted item by the item's place among its actions. In
// a menu with a list of profiles the children are more than the actions: the place is turned
// into the child's index before the event goes on to the assistive technologies.
QAccessible::UpdateHandler nextUpdateHandler = nullptr;

AccessibilityEventSink& eventSink() {
    // Built on first use, so it is ready whatever the order of static initialization. An empty
    // function means that no sink is set.
    static AccessibilityEventSink sink;
    return sink;
}

// Declared ahead because the two functions refer to each other: the translation forwards its
// event, and forwarding reinstalls the translation.
void forwardUpdate(QAccessibleEvent* event);

void translateMenuUpdate(QAccessibleEvent* event) {
    auto* menu = qobject_cast<QMenu*>(event->object());
    // A negative child means the event concerns the menu itself, so it passes unchanged. Example
    // of a translation: with a header, a list of three profiles highlighting index 1, and a
    // command, place 1 becomes child 2 and place 2 becomes child 4.
    if (menu && event->child() >= 0 && presentsProfileRows(*menu)) {
        const QList<QAction*> actions = menu->actions();
        // A place beyond the current actions names no item, so the event is dropped rather than
        // used to index the list.
        if (event->child() >= actions.size())
            return;
        auto* accessible =
            dynamic_cast<ProfileRowsMenuAccessible*>(QAccessible::queryAccessibleInterface(menu));
        // If the menu's interface is of another class, its children are not counted per profile,
        // so the place stays as Qt reported it.
        const int child =
            accessible ? accessible->childIndexOfAction(actions[event->child()]) : event->child();
        if (child < 0)
            return; // the list's item with no profile to name
        event->setChild(child);
    }
    forwardUpdate(event);
}

void forwardUpdate(QAccessibleEvent* event) {
    // A sink takes the event exclusively: neither the earlier handler nor the platform sees it.
    if (eventSink()) {
        eventSink()(event);
        return;
    }
    if (nextUpdateHandler) {
        nextUpdateHandler(event);
        return;
    }
    // Qt's own delivery to the platform's accessibility.
    QAccessible::installUpdateHandler(nullptr);
    // updateAccessibility() calls the installed handler, which would be translateMenuUpdate again,
    // without end. The handler is therefore taken out for this one delivery and put back straight
    // after.
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(translateMenuUpdate);
}

} // namespace

void installStatusMenuAccessibility() {
    // The static's initializer runs once, so the factory is installed a single time, while the
    // handler below is installed again on each call.
    static const bool installed = [] {
        QAccessible::installFactory(statusMenuAccessibleFactory);
        return true;
    }();
    (void)installed;
    // On top of whatever handler there is now, which then receives the translated events.
    const QAccessible::UpdateHandler previous =
        QAccessible::installUpdateHandler(translateMenuUpdate);
    // On a repeated call the handler found is usually this very one. Storing it as the next would
    // make forwardUpdate() call back into the translation forever. A null `previous` is stored as
    // it is and selects Qt's own delivery.
    if (previous != translateMenuUpdate)
        nextUpdateHandler = previous;
}

void setAccessibilityEventSink(AccessibilityEventSink sink) {
    eventSink() = std::move(sink);
}

void sendAccessibilityEvent(QAccessibleEvent* event) {
    // The sink receives the event directly, without the index translation. Otherwise
    // updateAccessibility() leads to whatever update handler is installed.
    if (eventSink())
        eventSink()(event);
    else
        QAccessible::updateAccessibility(event);
}

bool accessibilityIsHeard() {
    return eventSink() || QAccessible::isActive();
}

bool presentsProfileRows(const QMenu& menu) {
    // A menu never marked has no such property; the invalid variant then reads as false.
    return menu.property(profileRowsProperty).toBool();
}

void presentProfileRows(QMenu& menu) {
    installStatusMenuAccessibility();
    if (presentsProfileRows(menu))
        return;
    // The mark must be set before the query below: the query creates an interface when there is
    // none, and the factory chooses its class by this property.
    menu.setProperty(profileRowsProperty, true);
    // An interface made for the menu before it had the list would not list the profiles.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&menu);
    // Only an interface of another class is discarded; the next query makes the right one through
    // the factory. One that already lists the profiles stays, so references to it remain good.
    if (existing && !dynamic_cast<ProfileRowsMenuAccessible*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

// ---- the switch

MenuSwitchAccessible::MenuSwitchAccessible(MenuSwitch* widget)
    : QAccessibleWidget(widget, QAccessible::CheckBox) {}

MenuSwitch* MenuSwitchAccessible::menuSwitch() const {
    // The cast needs no check because the constructor accepts nothing but a MenuSwitch.
    return static_cast<MenuSwitch*>(widget());
}

QString MenuSwitchAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
    case QAccessible::Name:
        return menuSwitch()->accessibleName();
    case QAccessible::Value:
        return menuSwitch()->isOn() ? QStringLiteral("1") : QStringLiteral("0");
    case QAccessible::Help:
        return menuSwitch()->accessibilityHelp();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QAccessible::State MenuSwitchAccessible::state() const {
    // The base state comes first so that the assignments below override it. Enabled and checked
    // come from the switch's own answers, not from the widget's general state.
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = menuSwitch()->isOn();
    state.disabled = !menuSwitch()->isSwitchEnabled();
    state.focusable = false;
    return state;
}

QStringList MenuSwitchAccessible::actionNames() const {
    return {pressAction(), toggleAction()};
}

void MenuSwitchAccessible::doAction(const QString& actionName) {
    // Press and toggle are two names for the same act, so a client that knows only one of them can
    // still work the switch. Other names are ignored.
    if (actionName == pressAction() || actionName == toggleAction())
        menuSwitch()->accessibilityPerformPress();
}

QStringList MenuSwitchAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

// ---- the menu

ProfileRowsMenuAccessible::ProfileRowsMenuAccessible(QMenu* menu)
    : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

QMenu* ProfileRowsMenuAccessible::menu() const {
    return static_cast<QMenu*>(widget());
}

int ProfileRowsMenuAccessible::childCount() const {
    int count = 0;
    // Separators and hidden actions count too, so hiding an action does not shift the indexes of
    // those after it; its item reports itself invisible instead.
    for (const QAction* action : menu()->actions())
        count += childrenOf(action);
    return count;
}

QAccessibleInterface* ProfileRowsMenuAccessible::child(int index) const {
    if (index < 0)
        return nullptr;
    // Each action's share is subtracted until the index falls inside one. With a header, three
    // profiles and a command, index 3 becomes 2 after the header and names the third profile;
    // index 4 becomes 3, then 0, and names the command.
    for (QAction* action : menu()->actions()) {
        const int count = childrenOf(action);
        if (index < count)
            return itemOf(menu(), action, index);
        index -= count;
    }
    return nullptr;
}

// The inverse of child(): it must add up the same counts in the same order, or a child would
// report an index that leads to another item.
int ProfileRowsMenuAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    const auto* row = dynamic_cast<const ProfileRowAccessible*>(child);
    const QObject* object = child->object();
    int first = 0;
    for (const QAction* action : menu()->actions()) {
        if (row) {
            // A row whose list has been destroyed holds a null list, and profileListOf() is null
            // for ordinary actions as well. Without the first test such a row would match the
            // first ordinary action.
            if (row->list() && row->list() == profileListOf(action))
                return first + row->index();
        } else if (object == action) {
            return first;
        } else if (const auto* widgetItem = qobject_cast<const QWidgetAction*>(action);
                   widgetItem && object && widgetItem->defaultWidget() == object &&
                   !profileListOf(action)) {
            return first;
        }
        first += childrenOf(action);
    }
    return -1;
}

int ProfileRowsMenuAccessible::childIndexOfAction(const QAction* action) const {
    int first = 0;
    for (const QAction* item : menu()->actions()) {
        if (item == action) {
            if (const ProfileMenuList* list = profileListOf(item)) {
                if (list->items().empty())
                    return -1;
                // With no highlighted profile the index is negative and the first profile stands
                // in: after one header, -1 gives 1 + 0 = 1.
                return first + std::max(list->currentIndex(), 0);
            }
            return first;
        }
        first += childrenOf(item);
    }
    return -1;
}

QAccessibleInterface* ProfileRowsMenuAccessible::childAt(int x, int y) const {
    // Accessibility works in screen coordinates, while actionAt() expects the menu's own.
    const QPoint point = menu()->mapFromGlobal(QPoint(x, y));
    QAction* action = menu()->actionAt(point);
    if (!action || action->isSeparator())
        return nullptr;
    if (ProfileMenuList* list = profileListOf(action)) {
        // The point is converted once more, into the list's coordinates. A spot of the list where
        // no profile lies gives a negative index and no child.
        const int index = list->indexAt(list->mapFrom(menu(), point));
        return index >= 0 ? list->accessibleRow(index) : nullptr;
    }
    return itemOf(menu(), action, 0);
}

QAccessibleInterface* ProfileRowsMenuAccessible::focusChild() const {
    QAction* active = menu()->activeAction();
    if (!active)
        return nullptr;
    // The menu knows only that the list's action is active; which profile that means is the list's
    // current index, and with none highlighted no child has the focus.
    if (ProfileMenuList* list = profileListOf(active))
        return list->currentIndex() >= 0 ? list->accessibleRow(list->currentIndex()) : nullptr;
    return itemOf(menu(), active, 0);
}

// ---- a plain item

namespace {

// The title without its mnemonic marks ("&&" stands for one "&").
QString withoutMnemonics(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // A doubled mark keeps its second character and skips past it; a single one, even at
            // the end, is dropped. "Save && &Quit" becomes "Save & Quit". The length test keeps
            // the look ahead inside the string.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                result.append(text[++i]);
            continue;
        }
        result.append(text[i]);
    }
    return result;
}

} // namespace

ProfileRowsMenuItemAccessible::ProfileRowsMenuItemAccessible(QMenu* menu, QAction* action)
    : m_menu(menu), m_action(action) {}

bool ProfileRowsMenuItemAccessible::isValid() const {
    // Both are weak pointers that turn null when the menu or action is destroyed, and this
    // interface may outlive either. Methods that use them test them first.
    return m_menu && m_action;
}

QObject* ProfileRowsMenuItemAccessible::object() const {
    return m_action;
}

QWindow* ProfileRowsMenuItemAccessible::window() const {
    return m_menu ? m_menu->windowHandle() : nullptr;
}

QAccessibleInterface* ProfileRowsMenuItemAccessible::parent() const {
    return m_menu ? QAccessible::queryAccessibleInterface(m_menu.data()) : nullptr;
}

QAccessibleInterface* ProfileRowsMenuItemAccessible::child(int index) const {
    // A submenu is the only child a plain item can have, always at index 0; childCount() and
    // indexOfChild() follow the same rule.
    if (index == 0 && m_action && m_action->menu())
        return QAccessible::queryAccessibleInterface(m_action->menu());
    return nullptr;
}

int ProfileRowsMenuItemAccessible::childCount() const {
    return m_action && m_action->menu() ? 1 : 0;
}

int ProfileRowsMenuItemAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return child && m_action && child->object() == m_action->menu() ? 0 : -1;
}

QAccessibleInterface* ProfileRowsMenuItemAccessible::childAt(int x, int y) const {
    QAccessibleInterface* submenu = child(0);
    return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
}

QString ProfileRowsMenuItemAccessible::text(QAccessible::Text kind) const {
    if (!m_action)
        return {};
    switch (kind) {
    case QAccessible::Name:
        return withoutMnemonics(m_action->text());
    case QAccessible::Accelerator:
        return m_action->shortcut().toString(QKeySequence::NativeText);
    case QAccessible::Help:
        return m_action->whatsThis();
    default:
        return {};
    }
}

void ProfileRowsMenuItemAccessible::setText(QAccessible::Text, const QString&) {}

QRect ProfileRowsMenuItemAccessible::rect() const {
    if (!isValid() || !m_menu->isVisible())
        return {};
    // The geometry is relative to the menu, so its corner is mapped to the screen while its size
    // stays the same.
    const QRect area = m_menu->actionGeometry(m_action);
    return QRect(m_menu->mapToGlobal(area.topLeft()), area.size());
}

QAccessible::Role ProfileRowsMenuItemAccessible::role() const {
    return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
}

QAccessible::State ProfileRowsMenuItemAccessible::state() const {
    QAccessible::State state;
    // Must return before the lines below, which use both pointers unchecked.
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.disabled = !m_action->isEnabled();
    state.invisible = !m_action->isVisible() || !m_menu->isVisible();
    state.focusable = !m_action->isSeparator();
    // A menu item is not a widget with keyboard focus of its own; the menu's highlighted action
    // counts as the focused one.
    state.focused = m_menu->activeAction() == m_action;
    state.checkable = m_action->isCheckable();
    state.checked = m_action->isChecked();
    state.hasPopup = m_action->menu() != nullptr;
    return state;
}

void* ProfileRowsMenuItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast to the second base class adjusts the address before it becomes void*. Returning
    // plain `this` would give the caller a pointer to the wrong base.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList ProfileRowsMenuItemAccessible::actionNames() const {
    if (!m_action || !m_action->isEnabled() || m_action->isSeparator())
        return {};
    // An item with a submenu offers to show it rather than to be pressed; disabled items and
    // separators offer nothing.
    return {m_action->menu() ? showMenuAction() : pressAction()};
}

void ProfileRowsMenuItemAccessible::doAction(const QString& actionName) {
    if (!isValid() || !m_action->isEnabled())
        return;
    if (actionName == pressAction())
        m_action->trigger();
    else if (actionName == showMenuAction())
        m_menu->setActiveAction(m_action);
}

QStringList ProfileRowsMenuItemAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

// ---- a profile

ProfileRowAccessible::ProfileRowAccessible(ProfileMenuList* list, int index)
    : m_list(list), m_index(index) {}

bool ProfileRowAccessible::isValid() const {
    // The row stands for a position, not for a particular profile. When a list of three shrinks to
    // two, index 2 becomes invalid, while indexes 0 and 1 describe whatever profiles are there
    // now.
    return m_list && m_index >= 0 && m_index < int(m_list->items().size());
}

QObject* ProfileRowAccessible::object() const {
    // A profile has no QObject of its own. That is why the menu's indexOfChild() recognizes rows
    // by their class and list instead.
    return nullptr;
}

QWindow* ProfileRowAccessible::window() const {
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QAccessibleInterface* ProfileRowAccessible::parent() const {
    if (!m_list)
        return nullptr;
    // The parent is the menu, not the list widget, in agreement with the menu's child(), which
    // hands out the rows as its own children.
    if (QMenu* menu = m_list->menu())
        return QAccessible::queryAccessibleInterface(menu);
    return nullptr;
}

QAccessibleInterface* ProfileRowAccessible::child(int) const {
    return nullptr;
}

int ProfileRowAccessible::childCount() const {
    return 0;
}

int ProfileRowAccessible::indexOfChild(const QAccessibleInterface*) const {
    return -1;
}

QAccessibleInterface* ProfileRowAccessible::childAt(int, int) const {
    return nullptr;
}

QString ProfileRowAccessible::text(QAccessible::Text kind) const {
    if (!isValid())
        return {};
    // Read from the list at each request, so a changed title or summary shows without making the
    // row anew. The validity test above keeps the index in range.
    const StatusMenuModel::ProfileItem& item = m_list->items()[std::size_t(m_index)];
    switch (kind) {
    case QAccessible::Name:
        return item.title;
    case QAccessible::Description:
        return item.subtitle;
    case QAccessible::Value:
        return ProfileMenuList::accessibleValue(item);
    default:
        return {};
    }
}

void ProfileRowAccessible::setText(QAccessible::Text, const QString&) {}

QRect ProfileRowAccessible::rect() const {
    if (!isValid())
        return {};
    const ProfileMenuRowView* row = m_list->rowViewShowing(m_index);
    // A profile scrolled out of view has no row view and so no place on the screen; it gives an
    // empty rectangle but remains a child of the menu.
    if (!row || !row->isVisible())
        return {};
    return QRect(row->mapToGlobal(QPoint(0, 0)), row->size());
}

QAccessible::Role ProfileRowAccessible::role() const {
    return QAccessible::MenuItem;
}

QAccessible::State ProfileRowAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const StatusMenuModel::ProfileItem& item = m_list->items()[std::size_t(m_index)];
    state.disabled = !m_list->rowsAreEnabled();
    state.focusable = true;
    state.focused = m_list->hasKeyboardHighlight(m_index);
    state.checkable = true;
    state.checked = item.isActive;
    state.invisible = !m_list->isVisible();
    // Scrolled out of the list's view.
    state.offscreen = m_list->rowViewShowing(m_index) == nullptr;
    return state;
}

void* ProfileRowAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList ProfileRowAccessible::actionNames() const {
    return {pressAction()};
}

void ProfileRowAccessible::doAction(const QString& actionName) {
    // The weak list pointer is tested because the row may be asked to act after its list is gone;
    // the press is then ignored, as are other action names.
    if (actionName == pressAction() && m_list)
        m_list->pressRow(m_index);
}

QStringList ProfileRowAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace nimbrel
