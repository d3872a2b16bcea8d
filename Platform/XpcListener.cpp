/*
 * Sets up a listening Unix stream socket and passes the peers that satisfy the check to the
 * delegate. The descriptor comes either from listen(), which makes a socket at the path, or from
 * adoptListeningSocket(), and resume() then adds the notifier that runs acceptPending(). A
 * negative m_descriptor means not listening and a null m_notifier not accepting. The device and
 * inode recorded in listen() let the destructor recognise its own file.
 */
#include "Platform/XpcListener.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel {

namespace {

std::unexpected<XpcListenerError> failure(XpcListenerError::Code code, int systemError = 0) {
    return std::unexpected(XpcListenerError{code, systemError});
}

std::unexpected<XpcListenerError> systemFailure(int systemError) {
    return failure(XpcListenerError::Code::systemError, systemError);
}

} // namespace

QString XpcListenerError::description(const QString& socketPath) const {
    switch (code) {
    case Code::addressInUse:
        return QStringLiteral("Another listener answers at %1").arg(socketPath);
    case Code::pathOccupied:
        return QStringLiteral("%1 exists and is not a socket").arg(socketPath);
    case Code::systemError:
        return QStringLiteral("Could not listen at %1: %2")
            .arg(socketPath, QString::fromLocal8Bit(std::strerror(systemError)));
    }
    return {};
}

XpcListener::XpcListener(QString socketPath, std::shared_ptr<const XpcPeerCheck> peerCheck,
                         QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_peerCheck(std::move(peerCheck)) {}

XpcListener::~XpcListener() {
    if (m_descriptor < 0)
        return;
    // The notifier is a child object that outlives this destructor body, so it stops watching
    // before the descriptor number is closed and can be reused.
    if (m_notifier)
        m_notifier->setEnabled(false);
    ::close(m_descriptor);
    if (!m_ownsSocketFile)
        return;
    // Only our own socket: a newer listener may have replaced it.
    const QByteArray path = QFile::encodeName(m_socketPath);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && info.st_dev == m_socketDevice &&
        info.st_ino == m_socketInode)
        ::unlink(path.constData());
}

std::expected<void, XpcListenerError> XpcListener::resume() {
    if (m_notifier)
        return {};
    // An adopted socket or an earlier listen() is used as it is. When listening fails, m_notifier
    // stays null and resume() can be tried again.
    if (m_descriptor < 0) {
        if (auto listening = listen(); !listening)
            return listening;
    }
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    // Connections that waited in the backlog meanwhile are taken from the event loop.
    connect(m_notifier, &QSocketNotifier::activated, this, &XpcListener::acceptPending);
    return {};
}

std::expected<void, XpcListenerError> XpcListener::listen() {
    if (m_descriptor >= 0)
        return {};
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for a closing zero, which the zeroed address supplies: with a 108-byte
    // sun_path, 107 bytes fit and 108 are refused. An empty path gets the same error.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path))
        return systemFailure(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    // bind() fails on a path that exists, even when nobody listens there, so a leftover file has
    // to go first.
    if (auto removed = removeStaleSocket(); !removed)
        return removed;

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return systemFailure(errno);
    struct stat info {};
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, so it is saved first. EADDRINUSE here means that something
        // took the path after removeStaleSocket() looked.
        const int error = errno;
        ::close(descriptor);
        return error == EADDRINUSE ? failure(XpcListenerError::Code::addressInUse)
                                   : systemFailure(error);
    }
    // bind() applies the umask: with 022 the file would get 0755, and other users could not
    // connect for lack of write permission. The file exists from bind() on, so a failure in this
    // group removes it as well as closing the descriptor.
    if (::chmod(path.constData(), 0666) != 0 || ::listen(descriptor, SOMAXCONN) != 0 ||
        ::lstat(path.constData(), &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(path.constData());
        return systemFailure(error);
    }
    // The members change only after each step has succeeded, so a failed listen() leaves the
    // listener not listening.
    m_descriptor = descriptor;
    m_ownsSocketFile = true;
    m_socketDevice = info.st_dev;
    m_socketInode = info.st_ino;
    return {};
}

std::expected<void, XpcListenerError> XpcListener::adoptListeningSocket(int descriptor) {
    // Ownership passed with the call, so the new descriptor is closed even here; the socket in use
    // is not touched.
    if (m_descriptor >= 0) {
        ::close(descriptor);
        return systemFailure(EBUSY);
    }
    const auto option = [descriptor](int name) -> std::optional<int> {
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(descriptor, SOL_SOCKET, name, &value, &length) != 0)
            return std::nullopt;
        return value;
    };
    const auto domain = option(SO_DOMAIN);
    if (!domain) {
        const int error = errno;
        // EBADF means that the number is not an open descriptor, so there is nothing to close.
        if (error != EBADF)
            ::close(descriptor);
        return systemFailure(error);
    }
    // An empty optional never equals a value, so a query that fails counts as a mismatch.
    // SO_ACCEPTCONN reads 1 once listen() was called on the socket.
    if (*domain != AF_UNIX || option(SO_TYPE) != SOCK_STREAM || option(SO_ACCEPTCONN) != 1) {
        ::close(descriptor);
        return systemFailure(EINVAL);
    }
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    const int descriptorFlags = ::fcntl(descriptor, F_GETFD);
    // acceptPending() calls accept4() until it fails, which would block the event loop on a
    // blocking socket. The new flags are added to those already set, so the others survive.
    if (statusFlags < 0 || descriptorFlags < 0 ||
        ::fcntl(descriptor, F_SETFL, statusFlags | O_NONBLOCK) != 0 ||
        ::fcntl(descriptor, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0) {
        const int error = errno;
        ::close(descriptor);
        return systemFailure(error);
    }
    m_descriptor = descriptor;
    m_ownsSocketFile = false;
    return {};
}

std::expected<void, XpcListenerError> XpcListener::removeStaleSocket() const {
    const QByteArray path = QFile::encodeName(m_socketPath);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? std::expected<void, XpcListenerError>() : systemFailure(errno);
    if (!S_ISSOCK(info.st_mode))
        return failure(XpcListenerError::Code::pathOccupied);

    // A socket that refuses connections was left by a listener that is gone.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // Non-blocking, so that a listener with a full backlog yields EAGAIN instead of holding up the
    // probe. That still proves a listener is there, hence addressInUse below.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return systemFailure(errno);
    const int connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    if (connected == 0 || error == EAGAIN)
        return failure(XpcListenerError::Code::addressInUse);
    // Other errors, such as a denied permission, do not show that the listener is gone, so the
    // file stays.
    if (error != ECONNREFUSED)
        return systemFailure(error);
    // ENOENT is fine: the file has gone in the meantime, which is the result wanted.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return systemFailure(errno);
    return {};
}

void XpcListener::acceptPending() {
    // One activation can stand for several waiting connections, so the loop goes on until
    // accept4() has no more to give.
    while (m_descriptor >= 0) {
        const int descriptor =
            ::accept4(m_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            // These errors concern a single attempt, and the next connection may still be waiting.
            // Any other error, EAGAIN on an empty backlog included, ends this round.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // The check comes before anything is read from the peer; a refusal is silent.
        const auto peer = xpcPeerCredentials(descriptor);
        // Unreadable credentials or a missing check refuse the peer just as a failed check does.
        if (!peer || !m_peerCheck || !m_peerCheck->accepts(*peer)) {
            ::close(descriptor);
            continue;
        }
        auto* connection = new XpcConnection(descriptor, *peer, this);
        // Without a delegate each connection is refused. From here on refusal goes through
        // invalidate(), since the connection object now holds the descriptor.
        if (!m_delegate || !m_delegate->shouldAcceptNewConnection(*this, *connection))
            connection->invalidate();
    }
}

} // namespace nimbrel
