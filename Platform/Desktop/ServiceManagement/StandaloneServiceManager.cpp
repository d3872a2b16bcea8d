/*
 * Looks for a helper that somebody else started and reports on it, since this manager cannot
 * start, stop or restart one. daemonStatus() and registerDaemon() both rest on rootPeerListens(),
 * which connects briefly to the helper's socket and asks the kernel who is at the other end. No
 * result is stored, so a call sees the socket as it is at that moment.
 */
#include "Platform/Desktop/ServiceManagement/StandaloneServiceManager.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Nimbrel", text);
}

} // namespace

StandaloneServiceManager::StandaloneServiceManager(QString socketPath, QString helperExecutable,
                                                   XdgAutostart loginItem)
    : m_socketPath(std::move(socketPath)), m_helperExecutable(std::move(helperExecutable)),
      m_loginItem(std::move(loginItem)) {}

bool StandaloneServiceManager::rootPeerListens(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // The length must stay below sizeof(sun_path) so that a zero byte is left after the name: with
    // Linux's 108 bytes, a path of 107 still fits and one of 108 is turned away.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // Non-blocking, so that a full backlog cannot hold up the caller; close-on-exec, so that a
    // child process does not inherit the descriptor.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool root = false;
    // A Unix socket connects at once or fails at once (a full backlog gives EAGAIN: a helper
    // that busy still answers).
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (connected == 0 || errno == EAGAIN || errno == EINPROGRESS) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        // Without a connection there are no peer credentials to read, so the owner of the socket
        // file stands in for them.
        if (connected == 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            root = credentials.uid == 0;
        else if (connected != 0)
            root = QFileInfo(socketPath).ownerId() == 0;
    }
    ::close(fd);
    return root;
}

ServiceStatus StandaloneServiceManager::daemonStatus() {
    if (rootPeerListens(m_socketPath))
        return ServiceStatus::enabled;
    // A silent socket counts as notRegistered if the helper's executable is there, and as notFound
    // without it.
    return installationContainsDaemon() ? ServiceStatus::notRegistered : ServiceStatus::notFound;
}

bool StandaloneServiceManager::installationContainsDaemon() const {
    return QFileInfo(m_helperExecutable).isFile();
}

QCoro::Task<ServiceResult> StandaloneServiceManager::registerDaemon(ApprovalPrompt) {
    if (rootPeerListens(m_socketPath))
        co_return ServiceResult{};
    co_return std::unexpected(ServiceError{
        tr("This system does not run systemd, so Nimbrel cannot start its helper. Start the "
           "helper as root (for example: sudo %1), then try again.")
            .arg(m_helperExecutable)});
}

QCoro::Task<ServiceResult> StandaloneServiceManager::unregisterDaemon(ApprovalPrompt) {
    co_return std::unexpected(ServiceError{
        tr("This system does not run systemd, so Nimbrel cannot stop its helper. Stop the "
           "helper where it was started.")});
}

QCoro::Task<ServiceResult> StandaloneServiceManager::restartDaemon(ApprovalPrompt) {
    co_return std::unexpected(ServiceError{
        tr("This system does not run systemd, so Nimbrel cannot restart its helper. Restart the "
           "helper where it was started.")});
}

} // namespace nimbrel
