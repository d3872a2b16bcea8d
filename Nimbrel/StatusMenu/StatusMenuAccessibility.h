#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

#include <functional>

#include "Nimbrel/StatusMenu/ProfileMenuList.h"

class QAction;
class QMenu;

namespace nimbrel {

class MenuSwitch;

// Makes assistive technologies see the status menu's own views as what they are: the switch as
// a check box named "Network conditioning" whose value is 0 or 1, and each profile of a menu's
// list of profiles as one of the menu's items (see ProfileMenuList). Safe to call more than once.
void installStatusMenuAccessibility();

// Where the status menu's accessibility events go: by default Qt's delivery to the platform's
// accessibility (which takes events only while an assistive technology listens); tests record
// them instead. An empty sink restores the default.
using AccessibilityEventSink = std::function<void(QAccessibleEvent*)>;
void setAccessibilityEventSink(AccessibilityEventSink sink);
void sendAccessibilityEvent(QAccessibleEvent* event);
// Whether anyone hears the events: an assistive technology, or a test's sink. Events that
// need work to make (an accessible item for a row) are made only then.
bool accessibilityIsHeard();

// Whether `menu` shows a list of profiles, so that its accessible children are its items with
// the list's profiles in the list's place.
bool presentsProfileRows(const QMenu& menu);
// Called by a list of profiles when it becomes part of `menu`.
void presentProfileRows(QMenu& menu);

class MenuSwitchAccessible final : public QAccessibleWidget {
public:
    explicit MenuSwitchAccessible(MenuSwitch* widget);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    MenuSwitch* menuSwitch() const;
};

// A menu with a list of profiles. Its children are, in menu order: an item for each action, the
// widget of each widget item (the header), and in the list's place one item per profile, those
// scrolled out of view included.
class ProfileRowsMenuAccessible final : public QAccessibleWidget {
public:
    explicit ProfileRowsMenuAccessible(QMenu* menu);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The child index of the item for `action`; for the list's item, the child index of its
    // highlighted profile (-1 when it has none, or no profiles).
    int childIndexOfAction(const QAction* action) const;

private:
    QMenu* menu() const;
};

// One plain item of such a menu (a command, a separator, a section title or a submenu's item).
class ProfileRowsMenuItemAccessible final : public QAccessibleInterface,
                                            public QAccessibleActionInterface {
public:
    ProfileRowsMenuItemAccessible(QMenu* menu, QAction* action);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

// One profile of a list of profiles, whether or not a row view shows it now: a checkable menu
// item named after the profile, its summary as the description, checked while the profile is
// active. The list makes these when they are asked for and removes them with itself.
class ProfileRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ProfileRowAccessible(ProfileMenuList* list, int index);

    ProfileMenuList* list() const { return m_list; }
    int index() const { return m_index; }

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPointer<ProfileMenuList> m_list;
    int m_index;
};

} // namespace nimbrel
