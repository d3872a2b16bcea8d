/*
 * Carries requests and replies as frames over a Unix stream socket, with one class for both ends.
 * A client's send files the completion in m_pending under a new id, queues the frame and connects
 * if needed; handleReply later finds the completion by that id. On a server, handleRequest calls
 * the exported object, whose callback reaches sendReply through the shared ReplyChannel. Both
 * roles queue into m_outgoing, which flush empties as far as the socket allows. Invalidation is
 * final, while a client that merely lost its peer can connect again.
 */
#include "Platform/XpcConnection.h"

#include "NimbrelCore/Support/Localized.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel {

namespace {

using Request = NimbrelHelperProtocol::Request;

// Runs `work` from this thread's event loop, after the current call has returned. It does not
// depend on the object that queued it, so it runs even when that object is gone by then.
void deliverLater(std::function<void()> work) {
    // Qt drops a queued call when its context object is destroyed, so the context is this thread's
    // dispatcher and not the connection. The application object stands in when the thread has no
    // dispatcher; the work then runs on that object's thread.
    QObject* context = QAbstractEventDispatcher::instance();
    if (!context)
        context = QCoreApplication::instance();
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void deliverHandler(const std::function<void()>& handler) {
    if (handler)
        deliverLater(handler);
}

void deliverResult(XpcCompletion completion, XpcResult result) {
    if (!completion)
        return;
    deliverLater([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

} // namespace

QString XpcError::localizedDescription() const {
    switch (code) {
    case XpcErrorCode::couldNotConnect:
        return localized("Could not connect to the helper.");
    case XpcErrorCode::peerRefused:
        return localized("The process at the helper’s address is not the helper.");
    case XpcErrorCode::invalidated:
        return localized("The connection to the helper was closed.");
    case XpcErrorCode::protocolViolation:
        return localized("The helper sent a message that could not be read.");
    case XpcErrorCode::messageTooLarge:
        return localized("The request is too large to send to the helper.");
    case XpcErrorCode::interrupted:
        return localized("The connection to the helper was interrupted.");
    }
    return {};
}

void XpcRemoteProxy::send(NimbrelHelperProtocol::Request request, const QByteArray& payload,
                          XpcCompletion completion) const {
    // The QPointer reads as null once the connection is destroyed, so a proxy may outlive it.
    if (!m_connection) {
        deliverResult(std::move(completion), std::unexpected(XpcError{XpcErrorCode::invalidated}));
        return;
    }
    m_connection->send(request, payload, std::move(completion));
}

// Owned jointly by the connection and the reply callbacks it gave out, so a late callback still
// has a valid object to ask. A null connection tells it to drop the reply.
struct XpcConnection::ReplyChannel {
    std::mutex mutex;
    // Set while the connection can answer; written only on the connection's thread, under
    // `mutex`.
    XpcConnection* connection = nullptr;
    // Set once, in the constructor, and so read without the lock. Moving the connection to another
    // thread later would leave it stale.
    QThread* thread = nullptr;
};

XpcConnection::XpcConnection(QString socketPath, std::shared_ptr<const XpcPeerCheck> peerCheck,
                             QObject* parent)
    : QObject(parent), m_role(Role::client), m_socketPath(std::move(socketPath)),
      m_peerCheck(std::move(peerCheck)) {}

XpcConnection::XpcConnection(int descriptor, const XpcPeerCredentials& peer, QObject* parent)
    : QObject(parent), m_role(Role::server), m_descriptor(descriptor), m_peer(peer),
      m_replyChannel(std::make_shared<ReplyChannel>()) {
    m_replyChannel->connection = this;
    m_replyChannel->thread = thread();
}

XpcConnection::~XpcConnection() {
    // The flag keeps invalidateWith from calling deleteLater on an object that is already being
    // destroyed.
    if (!m_invalidated)
        invalidateWith(XpcError{XpcErrorCode::invalidated}, true);
    stopIo();
}

void XpcConnection::setExportedObject(std::shared_ptr<NimbrelHelperProtocol> object) {
    m_exportedObject = std::move(object);
}

void XpcConnection::setInvalidationHandler(std::function<void()> handler) {
    m_invalidationHandler = std::move(handler);
}

void XpcConnection::setInterruptionHandler(std::function<void()> handler) {
    m_interruptionHandler = std::move(handler);
}

void XpcConnection::resume() {
    if (m_resumed || m_invalidated)
        return;
    m_resumed = true;
    if (m_role == Role::server) {
        startIo();
        return;
    }
    // Requests sent before resume() are already framed in m_outgoing. With none waiting, the
    // client stays unconnected until the first send.
    if (!m_pending.empty() && connectToListener())
        flush();
}

void XpcConnection::invalidate() {
    invalidateWith(XpcError{XpcErrorCode::invalidated});
}

// ---- client side

void XpcConnection::send(Request request, const QByteArray& payload, XpcCompletion completion) {
    if (m_role == Role::server) {
        deliverResult(std::move(completion), std::unexpected(XpcError{XpcErrorCode::invalidated}));
        return;
    }
    if (m_invalidated) {
        deliverResult(std::move(completion), std::unexpected(m_invalidationReason));
        return;
    }
    const std::uint32_t id = nextRequestId();
    const QByteArray envelope =
        XpcWireFormat::encodeRequest({id, request, takesPayload(request) ? payload : QByteArray()});
    // Tested before anything is filed or queued, so an oversized request fails alone and the
    // connection goes on.
    if (envelope.size() > qsizetype(XpcWireFormat::maximumFrameLength)) {
        deliverResult(std::move(completion),
                      std::unexpected(XpcError{XpcErrorCode::messageTooLarge}));
        return;
    }
    // Filed before connecting or writing, so that a failure in either reaches this completion
    // through failPending.
    m_pending.emplace(id, Pending{request, std::move(completion)});
    queueFrame(envelope);
    if (!m_resumed)
        return;
    // When connecting fails, invalidateWith has already failed this request along with the others,
    // so nothing is reported here.
    if (m_descriptor < 0 && !connectToListener())
        return;
    flush();
}

std::uint32_t XpcConnection::nextRequestId() {
    // Ids run from 1 to 2^32-1 and then start again, skipping any still outstanding.
    do {
        // With 4294967295 used last and 1 still outstanding, the first pass gives 1 and the second
        // gives 2, which is returned. Zero is never handed out.
        m_lastRequestId = m_lastRequestId == UINT32_MAX ? 1 : m_lastRequestId + 1;
    } while (m_pending.contains(m_lastRequestId));
    return m_lastRequestId;
}

// Returns true with m_descriptor set and the notifiers running, or false after the connection has
// been invalidated. Callers must not go on to flush after false.
bool XpcConnection::connectToListener() {
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, not just as long, so that the zeroed address keeps a
    // terminating null byte after the copy.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path)) {
        invalidateWith(XpcError{XpcErrorCode::couldNotConnect});
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        invalidateWith(XpcError{XpcErrorCode::couldNotConnect});
        return false;
    }
    // A Unix stream socket connects at once or not at all (a full backlog fails with EAGAIN).
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        invalidateWith(XpcError{XpcErrorCode::couldNotConnect});
        return false;
    }
    // The peer is judged while the descriptor is still local, so no queued request can reach a
    // refused one. A missing m_peerCheck counts as a refusal.
    const auto peer = xpcPeerCredentials(descriptor);
    if (!peer || !m_peerCheck || !m_peerCheck->accepts(*peer)) {
        ::close(descriptor);
        invalidateWith(XpcError{XpcErrorCode::peerRefused});
        return false;
    }
    m_descriptor = descriptor;
    m_peer = peer;
    startIo();
    return true;
}

void XpcConnection::handleReply(const QByteArray& envelope) {
    auto reply = XpcWireFormat::decodeReply(envelope);
    if (!reply) {
        invalidateWith(XpcError{XpcErrorCode::protocolViolation});
        return;
    }
    const auto pending = m_pending.find(reply->id);
    if (pending == m_pending.end())
        return; // a reply nobody waits for any more
    // The reply's type must fit the request it answers: a string sent for a status request is a
    // violation. The entry is still in m_pending at this point, so its completion receives
    // protocolViolation with the rest.
    if (std::holds_alternative<QString>(reply->value) !=
        repliesWithString(pending->second.method)) {
        invalidateWith(XpcError{XpcErrorCode::protocolViolation});
        return;
    }
    XpcCompletion completion = std::move(pending->second.completion);
    m_pending.erase(pending);
    deliverResult(std::move(completion), std::move(reply->value));
}

// Empties m_pending before handing out the errors. The explicit clear is needed because a
// moved-from map has unspecified contents.
void XpcConnection::failPending(XpcError error) {
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, request] : pending)
        deliverResult(std::move(request.completion), std::unexpected(error));
}

// ---- server side

template <typename Value>
std::function<void(const Value&)> XpcConnection::replyCallback(std::uint32_t id) {
    // Copies of a std::function must share one flag, hence the shared pointer. The exchange lets
    // just the first call through, even when two threads call at once.
    auto replied = std::make_shared<std::atomic_bool>(false);
    return [channel = m_replyChannel, id, replied](const Value& value) {
        if (replied->exchange(true))
            return;
        deliverReply(channel, id, XpcReplyValue(value));
    };
}

void XpcConnection::deliverReply(const std::shared_ptr<ReplyChannel>& channel, std::uint32_t id,
                                 XpcReplyValue value) {
    // On the connection's own thread the pointer cannot change meanwhile, so no lock is needed.
    // Taking it would deadlock: sendReply may flush, find the peer gone and reach invalidateWith,
    // which locks the same mutex.
    if (QThread::currentThread() == channel->thread) {
        if (channel->connection)
            channel->connection->sendReply(id, std::move(value));
        return;
    }
    // Held until the call is posted. invalidateWith needs this mutex to clear the pointer, so the
    // connection cannot be destroyed between the test and invokeMethod.
    const std::lock_guard lock(channel->mutex);
    if (!channel->connection)
        return;
    QMetaObject::invokeMethod(
        channel->connection,
        [channel, id, value = std::move(value)]() mutable {
            // Asked again because the connection may have been invalidated between the posting and
            // this run.
            if (channel->connection)
                channel->connection->sendReply(id, std::move(value));
        },
        Qt::QueuedConnection);
}

void XpcConnection::handleRequest(const QByteArray& envelope) {
    const auto request = XpcWireFormat::decodeRequest(envelope);
    // An id counts as a duplicate only until its reply is queued; sendReply erases it, and the
    // peer may then use it again.
    if (!request || m_outstanding.contains(request->id)) {
        invalidateWith(XpcError{XpcErrorCode::protocolViolation});
        return;
    }
    if (!m_exportedObject) {
        invalidateWith(XpcError{XpcErrorCode::invalidated});
        return;
    }
    // Recorded before the call, because the object may reply from inside it and sendReply ignores
    // ids that are not in the set.
    m_outstanding.insert(request->id);
    // Kept alive through the call, even if the connection ends inside it.
    const std::shared_ptr<NimbrelHelperProtocol> object = m_exportedObject;
    const std::uint32_t id = request->id;
    switch (request->method) {
    case Request::helperVersion:
        object->helperVersionWithReply(replyCallback<QString>(id));
        break;
    case Request::status:
        object->statusWithReply(replyCallback<QByteArray>(id));
        break;
    case Request::apply:
        object->apply(request->payload, replyCallback<QByteArray>(id));
        break;
    case Request::disable:
        object->disableWithReply(replyCallback<QByteArray>(id));
        break;
    case Request::identity:
        object->identityWithReply(replyCallback<QByteArray>(id));
        break;
    case Request::recentLog:
        object->recentLogWithReply(replyCallback<QByteArray>(id));
        break;
    }
}

void XpcConnection::sendReply(std::uint32_t id, XpcReplyValue value) {
    // The erase is both test and claim, so one request gets at most one reply frame.
    if (m_outstanding.erase(id) == 0)
        return;
    QByteArray envelope = XpcWireFormat::encodeReply({id, value});
    if (envelope.size() > qsizetype(XpcWireFormat::maximumFrameLength)) {
        // A reply that no frame can carry goes out empty, like a value that cannot be encoded.
        if (std::holds_alternative<QString>(value))
            value = QString();
        else
            value = QByteArray();
        envelope = XpcWireFormat::encodeReply({id, value});
    }
    queueFrame(envelope);
    flush();
}

// ---- both sides

void XpcConnection::startIo() {
    m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &XpcConnection::readAvailable);
    m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire without pause. flush
    // turns it on only when the socket is full.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &XpcConnection::flush);
}

void XpcConnection::stopIo() {
    // The notifiers may be the ones whose signal is being handled right now.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    // A half-read frame or half-sent queue must not carry over to a client's next connection,
    // which has to start at a frame boundary. Calling stopIo again when all is stopped does no
    // harm.
    m_reader.reset();
    m_outgoing.clear();
    m_outgoingSent = 0;
    m_readingPaused = false;
}

void XpcConnection::queueFrame(const QByteArray& envelope) {
    // What was sent is dropped before more is queued, so that the queue holds little more than
    // what is still to send, also for a peer that reads slowly but never catches up.
    if (m_outgoingSent >= sentBytesKept) {
        // With 100000 bytes held and 70000 sent, 30000 remain and the offset returns to 0. With
        // 60000 sent nothing is moved, as that is below the 65536 of sentBytesKept.
        m_outgoing.remove(0, m_outgoingSent);
        m_outgoingSent = 0;
    }
    m_outgoing.append(XpcWireFormat::frame(envelope));
}

void XpcConnection::flush() {
    while (m_descriptor >= 0 && m_outgoingSent < m_outgoing.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error here, never a SIGPIPE.
        const ssize_t sent = ::send(m_descriptor, m_outgoing.constData() + m_outgoingSent,
                                    static_cast<std::size_t>(m_outgoing.size() - m_outgoingSent),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // The socket may take only part of the data; the next pass continues from the new
            // offset.
            m_outgoingSent += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full, so the notifier calls flush again when there is room. Reading
            // may resume even now, since the part just sent can have brought the backlog under the
            // limit.
            if (m_writeNotifier)
                m_writeNotifier->setEnabled(true);
            resumeReadingWhenDrained();
            return;
        }
        // Other failures count as a lost peer. This clears the queue and may invalidate the
        // connection, so the loop must not continue.
        peerWentAway();
        return;
    }
    if (m_descriptor < 0)
        return;
    m_outgoing.clear();
    m_outgoingSent = 0;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    resumeReadingWhenDrained();
}

bool XpcConnection::isBacklogged() const {
    // Exactly 4194304 unsent bytes are still allowed; one more pauses reading. A client is never
    // backlogged.
    return m_role == Role::server && unsentBytes() > maximumUnsentReplyBytes;
}

void XpcConnection::resumeReadingWhenDrained() {
    if (!m_readingPaused || isBacklogged() || !m_readNotifier)
        return;
    m_readingPaused = false;
    // Requests that waited in the socket make it readable at once.
    m_readNotifier->setEnabled(true);
}

void XpcConnection::readAvailable() {
    // Handling a frame runs the exported object, which may destroy this connection. The loop
    // therefore tests self before it touches any member, and the descriptor to notice an
    // invalidation.
    const QPointer<XpcConnection> self(this);
    char buffer[64 * 1024];
    while (self && m_descriptor >= 0) {
        // Asked before each read and not once per wake-up, so a burst of requests stops as soon as
        // their replies pile up.
        if (isBacklogged()) {
            // The rest waits in the socket until the peer has taken its replies.
            m_readingPaused = true;
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            return;
        }
        // One read takes at most the 65536 bytes of the buffer; a larger want is met over several
        // passes.
        const qsizetype wanted = std::min<qsizetype>(m_reader.bytesWanted(), sizeof buffer);
        const ssize_t received =
            ::recv(m_descriptor, buffer, static_cast<std::size_t>(wanted), MSG_DONTWAIT);
        if (received > 0) {
            switch (m_reader.append(buffer, received)) {
            case XpcWireFormat::FrameReader::Progress::needMore:
                break;
            case XpcWireFormat::FrameReader::Progress::frameTooLarge:
                invalidateWith(XpcError{XpcErrorCode::protocolViolation});
                return;
            case XpcWireFormat::FrameReader::Progress::frameComplete:
                if (m_role == Role::server)
                    handleRequest(m_reader.takeFrame());
                else
                    handleReply(m_reader.takeFrame());
                break;
            }
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        // The socket is empty for now; the read notifier calls again when more arrives.
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        peerWentAway(); // end of stream, possibly in the middle of a frame, or a reset
        return;
    }
}

void XpcConnection::peerWentAway() {
    if (m_role == Role::server) {
        // An accepted connection cannot be made again: for it, a departed peer is the end.
        invalidateWith(XpcError{XpcErrorCode::interrupted});
        return;
    }
    // m_invalidated stays false and the descriptor becomes -1, which is what makes the next send
    // connect again. Requests queued but not yet written fail too and are not repeated.
    stopIo();
    m_peer.reset();
    failPending(XpcError{XpcErrorCode::interrupted});
    deliverHandler(m_interruptionHandler);
}

void XpcConnection::invalidateWith(XpcError reason, bool destroying) {
    if (m_invalidated)
        return;
    // Set first, so that a nested call returns at once and later sends fail with the stored
    // reason.
    m_invalidated = true;
    m_invalidationReason = reason;
    stopIo();
    if (m_replyChannel) {
        // A callback on another thread has either posted its reply by now or will find null and
        // drop it.
        const std::lock_guard lock(m_replyChannel->mutex);
        m_replyChannel->connection = nullptr;
    }
    m_outstanding.clear();
    failPending(reason);
    deliverHandler(m_invalidationHandler);
    // Deletion waits for the event loop because callers such as readAvailable and flush are still
    // running on this object. A client belongs to whoever made it and is left alone.
    if (m_role == Role::server && !destroying)
        deleteLater();
}

} // namespace nimbrel
