/*
 * Lets Qt D-Bus write and read polkit's subject and its answer to a check. Both operators of a
 * type stream the fields in the same order, because D-Bus matches them by position.
 * registerPolkitTypes() has to run before these types travel in a message.
 */
#include "Platform/Desktop/ServiceManagement/PolkitAuthorization.h"

#include <QDBusMetaType>

namespace nimbrel {

void registerPolkitTypes() {
    qDBusRegisterMetaType<PolkitSubject>();
    qDBusRegisterMetaType<PolkitAuthorizationResult>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

// The order gives the D-Bus structure (bba{ss}): authorized, challenge, details.
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result) {
    argument.beginStructure();
    argument << result.isAuthorized << result.isChallenge << result.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result) {
    argument.beginStructure();
    argument >> result.isAuthorized >> result.isChallenge >> result.details;
    argument.endStructure();
    return argument;
}

} // namespace nimbrel
