#pragma once

#include <QAccessibleWidget>

namespace nimbrel {

class MenuSwitch;
class ProfileMenuRowView;

// Makes assistive technologies see the status menu's own views as what they are: the switch as
// a check box named "Network conditioning" whose value is 0 or 1, each profile row as a menu item
// named after its profile whose value says whether it is active or selected; both can be pressed.
// Safe to call more than once.
void installStatusMenuAccessibility();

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

class ProfileMenuRowAccessible final : public QAccessibleWidget {
public:
    explicit ProfileMenuRowAccessible(ProfileMenuRowView* widget);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    ProfileMenuRowView* row() const;
};

} // namespace nimbrel
