#pragma once

#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"
#include "Platform/XpcPeerCheck.h"
#include "Platform/XpcWireFormat.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QSocketNotifier;

namespace nimbrel {

enum class XpcErrorCode {
    couldNotConnect,   // invalidation: nothing listens at the address, or it cannot be reached
    peerRefused,       // invalidation: the peer failed the peer check
    invalidated,       // invalidation: closed on this side (invalidate(), destruction)
    protocolViolation, // invalidation: the peer sent something outside the wire format
    messageTooLarge,   // this request only: its envelope is above the frame limit; not sent
    interrupted,       // interruption: the peer went away on an established connection
};

struct XpcError {
    XpcErrorCode code = XpcErrorCode::invalidated;

    // One sentence for the user, such as "The connection to the helper was interrupted."
    QString localizedDescription() const;

    friend bool operator==(const XpcError&, const XpcError&) = default;
};

// A string for the helper-version request, data for every other.
using XpcReplyValue = XpcWireFormat::ReplyValue;
using XpcResult = std::expected<XpcReplyValue, XpcError>;
using XpcCompletion = std::function<void(XpcResult)>;

class XpcConnection;

// Sends requests over a client connection.
class XpcRemoteProxy {
public:
    // Sends one request; the payload goes out with apply only. `completion` is called exactly
    // once, on the connection's thread and never from within this call: with the reply, or
    // with the error that ended the request (the connection's invalidation or interruption, or
    // messageTooLarge). A proxy whose connection is gone fails with `invalidated`.
    void send(NimbrelHelperProtocol::Request request, const QByteArray& payload,
              XpcCompletion completion) const;
    void send(NimbrelHelperProtocol::Request request, XpcCompletion completion) const {
        send(request, QByteArray(), std::move(completion));
    }

private:
    friend class XpcConnection;
    explicit XpcRemoteProxy(XpcConnection* connection) : m_connection(connection) {}
    QPointer<XpcConnection> m_connection;
};

// One connection over the helper socket (Platform/XpcWireFormat.h), in one of two roles:
//
// - client (made with the public constructor): connects lazily, on the first request after
//   resume(), and checks the listening peer before anything is sent. Requests are sent through
//   remoteObjectProxy(); several may be outstanding and their replies come in any order.
//   Invalidation (could not connect, peer refused, invalidate(), a protocol violation by the
//   peer) is final: later requests fail at once. Interruption (the peer went away on an
//   established connection) fails the outstanding requests, and the next request connects
//   again.
// - server (made by XpcListener for an accepted peer): reads nothing until resume(), then
//   hands each request to the exported object and sends its reply. A malformed envelope, an
//   unknown method, a duplicate outstanding id, an oversized frame or the peer going away
//   invalidate it; it then deletes itself.
//
// A connection lives on the thread that created it and is used there. Handlers and completions
// are called on that thread from its event loop, never from within a call into the connection,
// and still run when the connection was destroyed in the meantime; the exported object's reply
// callbacks may be called from any thread, once each (later calls are ignored).
class XpcConnection final : public QObject {
    Q_OBJECT

public:
    XpcConnection(QString socketPath, std::shared_ptr<const XpcPeerCheck> peerCheck,
                  QObject* parent = nullptr);
    // Invalidates the connection if it is not yet: outstanding requests fail with
    // `invalidated` and the invalidation handler runs.
    ~XpcConnection() override;

    XpcConnection(const XpcConnection&) = delete;
    XpcConnection& operator=(const XpcConnection&) = delete;

    bool isServerSide() const { return m_role == Role::server; }

    // Server side: the object that answers the peer's requests. Set it before resume().
    void setExportedObject(std::shared_ptr<NimbrelHelperProtocol> object);
    // Called once, when the connection is invalidated.
    void setInvalidationHandler(std::function<void()> handler);
    // Client side: called each time the peer goes away on an established connection.
    void setInterruptionHandler(std::function<void()> handler);

    void resume();
    void invalidate();
    bool isInvalidated() const { return m_invalidated; }

    // The peer's process id: on the server side the connecting process, on the client side the
    // process that listens; 0 before a peer is known.
    pid_t processIdentifier() const { return m_peer ? m_peer->pid : 0; }

    // Client side. On a server-side connection every request fails with `invalidated`.
    XpcRemoteProxy remoteObjectProxy() { return XpcRemoteProxy(this); }

    // Server side: how much a peer may leave waiting. While the replies it has not taken pass
    // this, its further requests are left unread in the socket until they drain; so a peer
    // that sends and never reads cannot grow the helper's memory, and the helper's other
    // connections are served meanwhile.
    static constexpr qsizetype maximumUnsentReplyBytes = 4 * 1024 * 1024;
    // Sent bytes that may stay at the front of the queue (dropping them moves the rest).
    static constexpr qsizetype sentBytesKept = 64 * 1024;
    // Bytes queued for the peer and not yet sent.
    qsizetype unsentBytes() const { return m_outgoing.size() - m_outgoingSent; }
    // Bytes the outgoing queue holds, sent ones not yet dropped included.
    qsizetype outgoingBufferBytes() const { return m_outgoing.size(); }
    // Server side: whether requests are left unread until the peer takes its replies.
    bool isReadingPaused() const { return m_readingPaused; }

private:
    friend class XpcListener;
    friend class XpcRemoteProxy;

    enum class Role { client, server };
    struct Pending {
        NimbrelHelperProtocol::Request method;
        XpcCompletion completion;
    };
    // Where reply callbacks find the connection, from any thread, while it can still answer.
    struct ReplyChannel;

    // Server side: an accepted socket whose peer passed the listener's check.
    XpcConnection(int descriptor, const XpcPeerCredentials& peer, QObject* parent);

    void send(NimbrelHelperProtocol::Request request, const QByteArray& payload,
              XpcCompletion completion);
    std::uint32_t nextRequestId();
    bool connectToListener();
    void startIo();
    void stopIo();
    void readAvailable();
    void flush();
    bool isBacklogged() const;
    void resumeReadingWhenDrained();
    void queueFrame(const QByteArray& envelope);
    void handleRequest(const QByteArray& envelope);
    void handleReply(const QByteArray& envelope);
    void sendReply(std::uint32_t id, XpcReplyValue value);
    template <typename Value> std::function<void(const Value&)> replyCallback(std::uint32_t id);
    static void deliverReply(const std::shared_ptr<ReplyChannel>& channel, std::uint32_t id,
                             XpcReplyValue value);
    void failPending(XpcError error);
    void peerWentAway();
    void invalidateWith(XpcError reason, bool destroying = false);

    Role m_role;
    QString m_socketPath;
    std::shared_ptr<const XpcPeerCheck> m_peerCheck;
    bool m_resumed = false;
    bool m_invalidated = false;
    XpcError m_invalidationReason;
    std::function<void()> m_invalidationHandler;
    std::function<void()> m_interruptionHandler;

    int m_descriptor = -1;
    std::optional<XpcPeerCredentials> m_peer;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    XpcWireFormat::FrameReader m_reader;
    QByteArray m_outgoing;
    qsizetype m_outgoingSent = 0;
    bool m_readingPaused = false;

    // Client side: requests waiting for their reply, by id.
    std::map<std::uint32_t, Pending> m_pending;
    std::uint32_t m_lastRequestId = 0;

    // Server side: ids of requests whose reply is not yet sent.
    std::shared_ptr<NimbrelHelperProtocol> m_exportedObject;
    std::set<std::uint32_t> m_outstanding;
    std::shared_ptr<ReplyChannel> m_replyChannel;
};

} // namespace nimbrel
