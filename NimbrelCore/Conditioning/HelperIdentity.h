#pragma once

#include <QString>

// The names by which the application and its privileged helper find and recognise each other.
// Both programs carry the same values.
namespace nimbrel::HelperIdentity {

// Identifier of the helper program.
inline const QString helperIdentifier = QStringLiteral("com.ostrivane.nimbrel.helper");
// Identifier of the application; the log subsystem has the same value.
inline const QString appBundleIdentifier = QStringLiteral("com.ostrivane.nimbrel");
// The service the helper offers and the application asks for; equal to `helperIdentifier` but
// a name of its own.
inline const QString machServiceName = QStringLiteral("com.ostrivane.nimbrel.helper");
// The name under which the application registers the helper's service.
inline const QString launchDaemonPlistName = QStringLiteral("com.ostrivane.nimbrel.helper.plist");

// The maker's team identifier (ten characters), fixed when the build is configured.
const QString& teamIdentifier();

// The requirement the helper sets on its listener: only the application may connect.
const QString& clientRequirement();
// The requirement the application sets on its connection: only the helper may answer.
// On this system the two requirements are enforced by the transport's peer checks
// (Platform/XpcPeerCheck.h); the texts are kept for what they state.
const QString& helperRequirement();

// Where the service is offered on this system: a Unix socket that only root can create.
inline const QString helperSocketPath = QStringLiteral("/run/com.ostrivane.nimbrel.helper.sock");

} // namespace nimbrel::HelperIdentity
