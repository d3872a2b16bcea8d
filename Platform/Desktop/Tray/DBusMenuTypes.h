#pragma once

// The structures of com.canonical.dbusmenu as they travel on the bus.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace nimbrel {

// An item with its properties and its children: (ia{sv}av), each child a variant holding
// the same structure.
struct DBusMenuLayoutNode {
    int id = 0;
    QVariantMap properties;
    std::vector<DBusMenuLayoutNode> children;
};

// The properties of one item: (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// The names of properties of one item that went back to their defaults: (ias).
struct DBusMenuItemPropertyNames {
    int id = 0;
    QStringList names;
};
using DBusMenuItemPropertyNamesList = QList<DBusMenuItemPropertyNames>;

// One event of a group: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutNode& node);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutNode& node);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemPropertyNames& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemPropertyNames& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

// Registers the types with QtDBus; safe to call more than once.
void registerDBusMenuTypes();

} // namespace nimbrel

Q_DECLARE_METATYPE(nimbrel::DBusMenuLayoutNode)
Q_DECLARE_METATYPE(nimbrel::DBusMenuItemProperties)
Q_DECLARE_METATYPE(nimbrel::DBusMenuItemPropertyNames)
Q_DECLARE_METATYPE(nimbrel::DBusMenuEvent)
