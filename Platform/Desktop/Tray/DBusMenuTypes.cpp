/*
 * Converts the menu structures to and from their D-Bus form and makes them known to QtDBus. Each
 * pair of operators writes and reads the fields in the same order, which also fixes the signature
 * on the bus, so a field moved in one must move in the other. A layout tree is written by
 * recursion: each child goes into a variant, whose content QtDBus marshals through the same
 * operator. It finds that operator by registered type, so registerDBusMenuTypes() has to run
 * before a tree is sent.
 */
#include "Platform/Desktop/Tray/DBusMenuTypes.h"

#include <QDBusMetaType>

namespace nimbrel {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutNode& node) {
    argument.beginStructure();
    argument << node.id << node.properties;
    // The element type is named up front so that an item without children still goes out as an
    // empty "av". Variants are needed because a D-Bus signature cannot refer to itself.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutNode& child : node.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutNode& node) {
    argument.beginStructure();
    argument >> node.id >> node.properties;
    // The children are appended below, so a node that is reused must first lose its old ones.
    node.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        DBusMenuLayoutNode child;
        const QVariant value = wrapped.variant();
        // A structure that came over the bus sits in its variant as a QDBusArgument still to be
        // read, which recurses into this operator. Otherwise the variant is asked for a node
        // directly; if it holds something else, the child becomes a default node with id 0.
        if (value.canConvert<QDBusArgument>())
            value.value<QDBusArgument>() >> child;
        else
            child = value.value<DBusMenuLayoutNode>();
        node.children.push_back(std::move(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemPropertyNames& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemPropertyNames& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void registerDBusMenuTypes() {
    // The initializer of a local static runs once, even with concurrent first calls; later calls
    // skip the registration.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutNode>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemPropertyNames>();
        qDBusRegisterMetaType<DBusMenuItemPropertyNamesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<QList<int>>();
        // QtDBus finds the types of the signals' and slots' parameters by the names written in
        // their declarations, which are these aliases.
        QMetaType::registerNormalizedTypedef("nimbrel::DBusMenuItemPropertiesList",
                                             QMetaType::fromType<DBusMenuItemPropertiesList>());
        QMetaType::registerNormalizedTypedef("nimbrel::DBusMenuItemPropertyNamesList",
                                             QMetaType::fromType<DBusMenuItemPropertyNamesList>());
        QMetaType::registerNormalizedTypedef("nimbrel::DBusMenuEventList",
                                             QMetaType::fromType<DBusMenuEventList>());
        return true;
    }();
    (void)registered;
}

} // namespace nimbrel
