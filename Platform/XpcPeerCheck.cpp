#include "Platform/XpcPeerCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <unistd.h>

#ifndef NIMBREL_APP_EXECUTABLE_PATH
#error "NIMBREL_APP_EXECUTABLE_PATH is set when the build is configured"
#endif

namespace nimbrel {

namespace {

// What the kernel reports as the executable of `pid`; none when it cannot be read.
std::optional<QString> executableOf(pid_t pid) {
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return QFile::decodeName(target);
}

} // namespace

std::optional<XpcPeerCredentials> xpcPeerCredentials(int socketDescriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return XpcPeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

QString XpcApplicationPeerCheck::installedExecutable() {
    return QStringLiteral(NIMBREL_APP_EXECUTABLE_PATH);
}

XpcApplicationPeerCheck::XpcApplicationPeerCheck(const QString& executablePath) {
    // The kernel reports the resolved path; compare with the resolved form of ours.
    const QString resolved = QFileInfo(executablePath).canonicalFilePath();
    m_executablePath = resolved.isEmpty() ? QDir::cleanPath(executablePath) : resolved;
}

bool XpcApplicationPeerCheck::accepts(const XpcPeerCredentials& peer) const {
    if (peer.pid <= 0)
        return false;
    // A replaced executable reads as "<path> (deleted)" and is refused.
    const auto executable = executableOf(peer.pid);
    return executable && *executable == m_executablePath;
}

} // namespace nimbrel
