#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

namespace nimbrel {

// One item of a menu that a desktop panel draws for us (com.canonical.dbusmenu): a plain value.
// Ids are the caller's and stay with an item across updates, so that a change of a label or a
// check mark reaches the panel as a property change instead of a new menu. The root has id 0
// and holds the top-level items as its children.
struct DBusMenuItem {
    enum class Toggle { none, checkmark, radio };

    int id = 0;
    // Plain text, shown exactly as given: the exporter keeps panels from reading any of it as
    // an access key.
    QString label;
    bool isEnabled = true;
    bool isVisible = true;
    bool isSeparator = false;
    Toggle toggle = Toggle::none;
    bool isChecked = false;
    // Not empty: the item opens a submenu of these.
    std::vector<DBusMenuItem> children;

    // The item's properties as the protocol names them, leaving out those at their default
    // value (the protocol's defaults: a standard, enabled, visible item without a label).
    QVariantMap properties() const;

    // The label as a panel reads it: "_" marks the next character as the access key, so each
    // "_" of the text is doubled.
    static QString escapedLabel(const QString& text);

    friend bool operator==(const DBusMenuItem&, const DBusMenuItem&) = default;
};

} // namespace nimbrel
