#include "Nimbrel/StatusMenu/StatusMenuAccessibility.h"

#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"

namespace nimbrel {

namespace {

QAccessibleInterface* statusMenuAccessibleFactory(const QString&, QObject* object) {
    if (auto* menuSwitch = qobject_cast<MenuSwitch*>(object))
        return new MenuSwitchAccessible(menuSwitch);
    if (auto* row = qobject_cast<ProfileMenuRowView*>(object))
        return new ProfileMenuRowAccessible(row);
    return nullptr;
}

} // namespace

void installStatusMenuAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(statusMenuAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// ---- the switch

MenuSwitchAccessible::MenuSwitchAccessible(MenuSwitch* widget)
    : QAccessibleWidget(widget, QAccessible::CheckBox) {}

MenuSwitch* MenuSwitchAccessible::menuSwitch() const {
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
    if (actionName == pressAction() || actionName == toggleAction())
        menuSwitch()->accessibilityPerformPress();
}

QStringList MenuSwitchAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

// ---- a profile row

ProfileMenuRowAccessible::ProfileMenuRowAccessible(ProfileMenuRowView* widget)
    : QAccessibleWidget(widget, QAccessible::MenuItem) {}

ProfileMenuRowView* ProfileMenuRowAccessible::row() const {
    return static_cast<ProfileMenuRowView*>(widget());
}

QString ProfileMenuRowAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
    case QAccessible::Name:
        return row()->accessibilityLabel();
    case QAccessible::Value:
        return row()->accessibilityValue();
    case QAccessible::Description:
        return QString();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QAccessible::State ProfileMenuRowAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.disabled = !row()->isRowEnabled();
    state.hotTracked = row()->isHighlighted();
    state.focusable = false;
    return state;
}

QStringList ProfileMenuRowAccessible::actionNames() const {
    return {pressAction()};
}

void ProfileMenuRowAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction())
        row()->accessibilityPerformPress();
}

QStringList ProfileMenuRowAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace nimbrel
