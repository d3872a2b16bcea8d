/*
 * Presents the profile list to assistive technology as a list of rows, with a check box inside
 * each profile row. The list element makes rows on demand by shown position, and a row makes its
 * box on demand; both register what they make with Qt's accessibility cache and keep only the ids,
 * through which they later delete it. Rows and boxes look their profile up in the sidebar model
 * through a persistent index at each query, so they become invalid once their row is gone. Actions
 * go back to the view through onToggleRow. install() has to run before Qt first asks for the
 * view's interface.
 */
#include "Nimbrel/ProfilesWindow/ProfileOutlineElement.h"

#include "Nimbrel/ProfilesWindow/ProfileRowDelegate.h"
#include "Nimbrel/ProfilesWindow/ProfileRowView.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarModel.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"

#include <QAccessibleActionInterface>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QWindow>

namespace nimbrel {

namespace {

// Item rectangles are relative to the viewport, while accessibility rectangles are in screen
// coordinates; only the origin changes.
QRect globalRect(const ProfileOutlineView* view, const QRect& rect) {
    return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

class RowElement;

// A profile row's check box.
class CheckboxElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CheckboxElement(RowElement* row, ProfileOutlineView* view, const QModelIndex& index)
        : m_row(row), m_view(view), m_index(index) {}

    // The item check matters as well as the index: a group's title has a valid index but no
    // profile, and so no box.
    bool isValid() const override { return m_view && m_index.isValid() && item(); }
    // No QObject stands behind the box, so Qt cannot find it by object; RowElement::child()
    // registers it by hand.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const SidebarProfile* profile = item();
        if (!profile)
            return {};
        if (t == QAccessible::Name)
            return ProfileRowView(*profile).checkboxLabel();
        if (t == QAccessible::Description || t == QAccessible::Help)
            return ProfileRowView(*profile).checkboxHelp();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        return globalRect(m_view,
                          m_view->rowDelegate()->checkboxRect(m_view->rowOption(m_index), m_index));
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const SidebarProfile* profile = item();
        if (!profile) {
            state.invalid = true;
            return state;
        }
        state.checkable = true;
        state.checked = profile->enabled;
        // A profile that cannot be toggled still reports whether it is checked, but as disabled
        // and, in actionNames(), without actions.
        state.disabled = !profile->canToggle;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        const SidebarProfile* profile = item();
        if (!profile || !profile->canToggle)
            return {};
        return {toggleAction(), pressAction()};
    }
    void doAction(const QString& name) override {
        const SidebarProfile* profile = item();
        // Checked again at the time of the call, since the profile may have changed after the
        // names were read. Toggle and press do the same: they ask for the opposite of the current
        // state, so an enabled profile is asked to become disabled.
        if (profile && profile->canToggle && actionNames().contains(name))
            m_view->onToggleRow(m_index, !profile->enabled);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const SidebarProfile* item() const {
        return m_view ? m_view->sidebarModel()->item(m_index) : nullptr;
    }

    // A plain pointer is enough: the row deletes its box in its own destructor. The view can go
    // first, hence the QPointer beside it.
    RowElement* m_row;
    QPointer<ProfileOutlineView> m_view;
    QPersistentModelIndex m_index;
};

// One row of the list: a group's title or a profile.
class RowElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowElement(ProfileOutlineView* view, const QModelIndex& index) : m_view(view), m_index(index) {}
    ~RowElement() override {
        // Deleting through the id also takes the box out of Qt's cache; 0 means that no box was
        // ever made.
        if (m_checkbox)
            QAccessible::deleteAccessibleInterface(m_checkbox);
    }

    const QPersistentModelIndex& index() const { return m_index; }

    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* box = childCount() > 0 ? child(0) : nullptr;
        // Null means that the point hits no child, which leaves the row itself as the answer.
        return box && box->rect().contains(x, y) ? box : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        if (index != 0 || !item())
            return nullptr;
        // Made at the first request and reused afterwards. The method is const by Qt's interface,
        // hence the mutable id and the const_cast for the back pointer.
        if (!m_checkbox) {
            auto* box = new CheckboxElement(const_cast<RowElement*>(this), m_view, m_index);
            m_checkbox = QAccessible::registerAccessibleInterface(box);
        }
        return QAccessible::accessibleInterface(m_checkbox);
    }
    int childCount() const override { return item() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Until child() has made the box its id is 0, and nothing can match.
        return child && m_checkbox &&
                       QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == m_checkbox
                   ? 0
                   : -1;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        // A row is either a profile or a group's title; the title has a name but no description.
        if (const SidebarProfile* profile = item()) {
            if (t == QAccessible::Name)
                return ProfileRowView(*profile).accessibleName();
            if (t == QAccessible::Description)
                return ProfileRowView(*profile).toolTip();
            return {};
        }
        if (const SidebarHeader* header = m_view->sidebarModel()->header(m_index))
            return t == QAccessible::Name ? header->title : QString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return isValid() ? globalRect(m_view, m_view->visualRect(m_index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QRect shown = m_view->viewport()->rect();
        // A row scrolled out of view remains a child of the list and is only marked as not
        // visible. One that shows in part still counts as shown.
        if (!shown.intersects(m_view->visualRect(m_index))) {
            state.invisible = true;
            state.offscreen = true;
        }
        // Group titles skip this block, so they are reported as neither selectable nor focusable.
        if (item()) {
            state.selectable = true;
            state.focusable = true;
            const QItemSelectionModel* selection = m_view->selectionModel();
            state.selected = selection && selection->isSelected(m_index);
            // The current row outlasts the view's loss of keyboard focus, so both conditions are
            // needed.
            state.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
        }
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        const SidebarProfile* profile = item();
        if (!profile)
            return {};
        const QString toggle = ProfileRowView(*profile).toggleActionName();
        // An empty name means that the row has no toggle to offer.
        return toggle.isEmpty() ? QStringList() : QStringList{toggle};
    }
    QString localizedActionName(const QString& name) const override { return name; }
    void doAction(const QString& name) override {
        const SidebarProfile* profile = item();
        if (!profile)
            return;
        const QString toggle = ProfileRowView(*profile).toggleActionName();
        // The name is compared with the one the row offers now; a name that no longer matches does
        // nothing.
        if (!toggle.isEmpty() && name == toggle)
            m_view->onToggleRow(m_index, !profile->enabled);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const SidebarProfile* item() const {
        return m_view ? m_view->sidebarModel()->item(m_index) : nullptr;
    }

    QPointer<ProfileOutlineView> m_view;
    QPersistentModelIndex m_index;
    mutable QAccessible::Id m_checkbox = 0;
};

// Defined after RowElement because the class is only declared, not complete, where CheckboxElement
// needs it.
QWindow* CheckboxElement::window() const {
    return m_row->window();
}

QAccessibleInterface* CheckboxElement::parent() const {
    return m_row;
}

// The class name is ignored and the cast decides. Null for any other object lets Qt go on to its
// other factories.
QAccessibleInterface* outlineFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<ProfileOutlineView*>(object))
        return new ProfileOutlineElement(view);
    return nullptr;
}

} // namespace

ProfileOutlineElement::ProfileOutlineElement(ProfileOutlineView* view)
    : QAccessibleWidget(view, QAccessible::List) {}

ProfileOutlineElement::~ProfileOutlineElement() {
    // Deleting a row's interface runs its destructor, which deletes the row's check box too.
    for (QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
}

void ProfileOutlineElement::install() {
    // The initializer of a static local runs once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(outlineFactory);
        return true;
    }();
    (void)installed;
}

ProfileOutlineView* ProfileOutlineElement::view() const {
    // The cast holds because the constructor takes nothing but a ProfileOutlineView.
    return static_cast<ProfileOutlineView*>(widget());
}

int ProfileOutlineElement::childCount() const {
    return view()->shownRowCount();
}

// Returns the element cached for a shown position if it still stands for the row there now, and
// otherwise clears out dead entries and makes a new one.
QAccessibleInterface* ProfileOutlineElement::child(int index) const {
    const QModelIndex row = view()->shownRow(index);
    if (!row.isValid())
        return nullptr;
    if (const auto found = m_rows.constFind(index); found != m_rows.cend()) {
        auto* element = static_cast<RowElement*>(QAccessible::accessibleInterface(*found));
        // Being valid is not enough: if the row once at position 2 is now at position 3, its
        // element lives on but is the wrong answer for position 2.
        if (element && element->isValid() && element->index() == row)
            return element;
        // Rows of an earlier reload: they all go.
        for (auto entry = m_rows.begin(); entry != m_rows.end();) {
            auto* old = static_cast<RowElement*>(QAccessible::accessibleInterface(entry.value()));
            // An element whose row still exists is spared, even if it is filed under an outdated
            // position.
            if (old && old->isValid()) {
                ++entry;
                continue;
            }
            QAccessible::deleteAccessibleInterface(entry.value());
            entry = m_rows.erase(entry);
        }
        // The sweep spares a valid element whose row has moved, but this position is needed now.
        // Without the deletion, the insert below would overwrite its id and nothing here could
        // delete it any more.
        if (m_rows.contains(index)) {
            QAccessible::deleteAccessibleInterface(m_rows.take(index));
        }
    }
    auto* element = new RowElement(view(), row);
    // Registering hands the element to Qt's cache, so it must be deleted through its id and never
    // directly.
    m_rows.insert(index, QAccessible::registerAccessibleInterface(element));
    return element;
}

int ProfileOutlineElement::indexOfChild(const QAccessibleInterface* child) const {
    for (auto entry = m_rows.cbegin(); entry != m_rows.cend(); ++entry) {
        if (QAccessible::accessibleInterface(entry.value()) != child)
            continue;
        const auto* row = static_cast<const RowElement*>(child);
        // The key may be outdated after rows have moved, so the position comes from the view and
        // not from entry.key().
        return row->isValid() ? view()->shownPosition(row->index()) : -1;
    }
    return -1;
}

QAccessibleInterface* ProfileOutlineElement::childAt(int x, int y) const {
    // Qt passes screen coordinates, while indexAt() expects a point in the viewport.
    const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex row = view()->indexAt(point);
    return row.isValid() ? child(view()->shownPosition(row)) : nullptr;
}

QAccessibleInterface* ProfileOutlineElement::focusChild() const {
    // Without keyboard focus no row is reported, even though the view may still have a current
    // one.
    if (!view()->hasFocus() || !view()->currentIndex().isValid())
        return nullptr;
    return child(view()->shownPosition(view()->currentIndex()));
}

} // namespace nimbrel
