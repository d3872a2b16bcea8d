/*
 * Turns a menu item into the sparse property map a panel reads, where a missing key means the
 * protocol's default, so a plain enabled, visible item labelled "a_b" yields just label "a__b".
 */
#include "Platform/Desktop/Tray/DBusMenuItem.h"

namespace nimbrel {

QString DBusMenuItem::escapedLabel(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('_'), QStringLiteral("__"));
    return escaped;
}

QVariantMap DBusMenuItem::properties() const {
    QVariantMap map;
    // A separator's own label is ignored, even when one is set.
    if (isSeparator) {
        map.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else if (!label.isEmpty()) {
        map.insert(QStringLiteral("label"), escapedLabel(label));
    }
    if (!isEnabled)
        map.insert(QStringLiteral("enabled"), false);
    if (!isVisible)
        map.insert(QStringLiteral("visible"), false);
    switch (toggle) {
    case Toggle::none:
        break;
    case Toggle::checkmark:
        map.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        // Sent even for 0: the protocol's default state is -1, neither on nor off, so omitting it
        // would not mean unchecked.
        map.insert(QStringLiteral("toggle-state"), isChecked ? 1 : 0);
        break;
    case Toggle::radio:
        map.insert(QStringLiteral("toggle-type"), QStringLiteral("radio"));
        map.insert(QStringLiteral("toggle-state"), isChecked ? 1 : 0);
        break;
    }
    if (!children.empty())
        map.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return map;
}

} // namespace nimbrel
