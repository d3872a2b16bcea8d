/*
 * Decides through a lock file whether this process is the running application, and carries file
 * paths to it from a later launch over a local socket. start() either takes the lock and listens,
 * or sends the paths with handOver(), which retries until a deadline. On the receiving side
 * accept() collects bytes until the sender disconnects, then pathsInMessage() filters them and
 * launchedAgain is emitted. The lock is taken before the socket is touched and released after it
 * is closed, so the socket path belongs to the lock's holder.
 */
#include "Nimbrel/Shell/SingleInstance.h"

#include "NimbrelCore/Profiles/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel {

namespace {

const QString baseName = QStringLiteral("com.ostrivane.nimbrel.instance");

// Whether the process at the other end of a local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    if (m_server.isListening())
        m_server.close();
}

QString SingleInstance::defaultFolder() {
    // Qt makes a private folder of its own when XDG_RUNTIME_DIR is unset.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

void SingleInstance::release() {
    // The server closes while the lock is still held: closing removes the socket file, which after
    // unlocking could already be that of the next launch.
    if (m_server.isListening())
        m_server.close();
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

QString SingleInstance::socketPath() const {
    return m_folder + QLatin1Char('/') + baseName;
}

QByteArray SingleInstance::message(const QStringList& absolutePaths) {
    return QJsonDocument(QJsonArray::fromStringList(absolutePaths)).toJson(QJsonDocument::Compact);
}

QStringList SingleInstance::pathsInMessage(const QByteArray& message) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList paths;
    for (const QJsonValue& value : document.array()) {
        if (paths.size() >= maximumPathCount)
            break;
        if (!value.isString())
            continue;
        const QString path = value.toString();
        if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
            continue;
        paths.append(QDir::cleanPath(path));
    }
    return paths;
}

SingleInstance::Role SingleInstance::start(const QStringList& files,
                                           std::chrono::milliseconds timeout) {
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + baseName +
                                         QStringLiteral(".lock"));
    // A lock left by a process that is gone is taken over.
    m_lock->setStaleLockTime(std::chrono::milliseconds::zero());
    // A stale time of zero turns off expiry by age, so an application that has run for days keeps
    // its lock. The zero wait lets a later launch learn at once that the lock is taken.
    if (m_lock->tryLock(std::chrono::milliseconds::zero())) {
        // A socket left by a crashed run is in the way.
        QLocalServer::removeServer(socketPath());
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        // A failure to listen is only logged: this process still runs as the primary, and later
        // launches end as failed after their time-out.
        if (!m_server.listen(socketPath()))
            Log::app().error(QStringLiteral("Couldn’t listen for later launches at %1: %2")
                                 .arg(socketPath(), m_server.errorString()));
        return Role::primary;
    }
    m_lock.reset();
    QStringList absolute;
    // Resolved here because the running application has a current folder of its own.
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());
    return handOver(absolute, timeout) ? Role::handedOver : Role::failed;
}

bool SingleInstance::handOver(const QStringList& files, std::chrono::milliseconds timeout) {
    // One deadline covers connecting, writing and disconnecting: a connection made after 1200 of
    // 3000 ms leaves 1800 ms for the rest.
    const QDeadlineTimer deadline(timeout);
    // The running application may still be starting: its socket appears shortly after its lock.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Qt's wait functions take a negative time as no limit, so the value is kept at zero or
        // above.
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(message(files));
            while (socket.bytesToWrite() > 0 &&
                   socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0))))
                ;
            const bool sent = socket.bytesToWrite() == 0;
            // The end of the connection marks the end of the message.
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(int(std::max<qint64>(deadline.remainingTime(), 0)));
            return sent;
        }
        if (deadline.hasExpired()) {
            Log::app().error(
                QStringLiteral("Couldn’t reach the running Nimbrel: %1").arg(socket.errorString()));
            return false;
        }
        // A missing socket makes the connection fail at once; the pause keeps the loop from
        // spinning, with about 60 tries in 3000 ms.
        QThread::msleep(50);
    }
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        struct Incoming {
            QByteArray data;
            bool refused = false;
        };
        auto incoming = std::make_shared<Incoming>();
        const auto read = [socket, incoming] {
            if (incoming->refused)
                return;
            incoming->data.append(socket->readAll());
            if (incoming->data.size() > maximumMessageSize) {
                // Set before abort(), which can emit disconnected at once, so that its handler
                // sees the refusal. A message of exactly 262144 bytes is accepted, one byte more
                // is refused.
                incoming->refused = true;
                incoming->data.clear();
                socket->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, incoming, read] {
            // Bytes that arrived just before the close may still be buffered.
            read();
            socket->deleteLater();
            if (incoming->refused) {
                Log::app().error(QStringLiteral("A later launch sent too much; ignored"));
                return;
            }
            // A malformed message gives an empty list and so looks like a launch without files.
            Q_EMIT launchedAgain(pathsInMessage(incoming->data));
        });
    }
}

} // namespace nimbrel
