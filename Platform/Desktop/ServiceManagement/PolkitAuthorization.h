#pragma once

#include <QDBusArgument>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace nimbrel {

// Who an authorization is checked for, as polkit's authority takes it: a kind such as
// "system-bus-name" and its details ({"name": the unique bus name}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

// polkit's answer to an authorization check: authorized, or not but the user could be asked
// (a challenge), with details.
struct PolkitAuthorizationResult {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

// Makes the two types and polkit's a{ss} details known to Qt D-Bus; safe to call again.
void registerPolkitTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject);
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result);

} // namespace nimbrel

Q_DECLARE_METATYPE(nimbrel::PolkitSubject)
Q_DECLARE_METATYPE(nimbrel::PolkitAuthorizationResult)
