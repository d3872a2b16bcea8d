/*
 * Turns calls to the helper into request and reply exchanges over one lazily opened connection,
 * and hands the outcome to a waiting coroutine. A request method moves to the client's thread,
 * sends from there and suspends on a shared ResumeOnce; the reply, a connection error or, for
 * guarded requests, the time-out resumes it. The coroutine then decodes the bytes into the
 * caller's type. The connection pointer is used without a lock, so requests must reach it through
 * onOwnThread. An invalidated connection is forgotten and replaced on the next request, while an
 * interrupted one is kept.
 */
#include "NimbrelCore/AppModels/HelperClient.h"

#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "NimbrelCore/Profiles/Log.h"
#include "Platform/XpcPeerCheck.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace nimbrel {

namespace {

// Used when the client was destroyed before its queued work ran; the caller sees the same text as
// for an invalidated connection.
HelperClientError closedConnectionError() {
    return HelperClientError::connectionFailed(
        XpcError{XpcErrorCode::invalidated}.localizedDescription());
}

// Passes a transport error through unchanged, and turns bytes that do not decode as T into
// invalidReply, dropping the decoder's own error.
template <typename T>
std::expected<T, HelperClientError> decodeReply(const HelperClient::DataResult& reply) {
    if (!reply)
        return std::unexpected(reply.error());
    auto decoded = decodeJson<T>(*reply);
    if (!decoded)
        return std::unexpected(HelperClientError::invalidReply());
    return std::move(*decoded);
}

// Rewraps the error, because the engine interface has a wider error type than HelperClientError:
// apply also returns encoding errors through it.
ConditioningEngine::Result<EngineStatus> engineResult(const HelperClient::DataResult& reply) {
    auto status = decodeReply<EngineStatus>(reply);
    if (!status)
        return std::unexpected(status.error());
    return std::move(*status);
}

} // namespace

HelperClient::HelperClient(std::chrono::milliseconds timeout, std::function<void()> onDisconnect,
                           QObject* parent)
    : HelperClient(timeout, std::move(onDisconnect), &HelperClient::makeDefaultConnection, parent) {
}

HelperClient::HelperClient(std::chrono::milliseconds timeout, std::function<void()> onDisconnect,
                           ConnectionFactory makeConnection, QObject* parent)
    : QObject(parent), m_onDisconnect(std::move(onDisconnect)), m_timeout(timeout),
      m_makeConnection(std::move(makeConnection)) {}

HelperClient::~HelperClient() {
    // Its invalidation handler still runs, finds the client gone and reports the disconnect.
    delete m_connection;
}

std::unique_ptr<XpcConnection> HelperClient::makeDefaultConnection() {
    return std::make_unique<XpcConnection>(HelperIdentity::helperSocketPath,
                                           std::make_shared<XpcRootPeerCheck>());
}

// Call only on the client's thread. The reference is for immediate use, since a later invalidation
// schedules the connection for deletion.
XpcConnection& HelperClient::currentConnection() {
    if (m_connection)
        return *m_connection;
    std::unique_ptr<XpcConnection> made = m_makeConnection();
    XpcConnection* connection = made.release();
    const QPointer<HelperClient> weakClient(this);
    // The handler can outlive the client, so it holds a weak pointer to it and its own copy of the
    // callback instead of reading m_onDisconnect.
    connection->setInvalidationHandler([weakClient, connection, onDisconnect = m_onDisconnect] {
        Log::xpc().notice(QStringLiteral("Helper connection invalidated"));
        // The next request builds a new connection.
        if (weakClient && weakClient->m_connection == connection) {
            // Cleared before onDisconnect runs, so that a request started from that callback opens
            // a new connection. The comparison above keeps a late invalidation of an old
            // connection from clearing its successor.
            weakClient->m_connection = nullptr;
            // Deletion is deferred because this handler belongs to the connection and is still
            // running.
            connection->deleteLater();
        }
        if (onDisconnect)
            onDisconnect();
    });
    // After an interruption the same connection serves the next request, which reconnects.
    connection->setInterruptionHandler([onDisconnect = m_onDisconnect] {
        Log::xpc().notice(QStringLiteral("Helper connection interrupted"));
        if (onDisconnect)
            onDisconnect();
    });
    // Resumed only after both handlers are set, so that an early failure is not missed.
    connection->resume();
    m_connection = connection;
    return *connection;
}

void HelperClient::onOwnThread(std::function<void(HelperClient&)> work,
                               std::function<void()> gone) {
    if (QThread::currentThread() == thread()) {
        work(*this);
        return;
    }
    // Posted to the thread's event dispatcher rather than to the client: Qt discards queued calls
    // whose context object is destroyed, and then neither work nor gone would run and the
    // coroutine would stay suspended.
    QMetaObject::invokeMethod(
        QAbstractEventDispatcher::instance(thread()),
        [weakClient = QPointer<HelperClient>(this), work = std::move(work),
         gone = std::move(gone)] {
            // Tested on the client's own thread, where the client is also destroyed, so it cannot
            // vanish between the test and the call.
            if (weakClient)
                work(*weakClient);
            else
                gone();
        },
        Qt::QueuedConnection);
}

void HelperClient::startGuarded(const std::shared_ptr<ResumeOnce<DataResult>>& once,
                                Request request, const QByteArray& payload) {
    // Started before the connection is looked up or opened, so that connecting counts too.
    // It is not stopped when the request is decided sooner: it then finds the slot taken.
    QTimer::singleShot(m_timeout, this, [once] {
        once->resume(std::unexpected(HelperClientError::timedOut()),
                     [] { Log::xpc().error(QStringLiteral("Helper request timed out")); });
    });
    // With a 15 s time-out, a reply after 14 s decides the request and the timer finds it decided
    // at 15 s; a reply after 16 s is dropped.
    currentConnection().remoteObjectProxy().send(request, payload, [once](XpcResult result) {
        if (!result) {
            const QString message = result.error().localizedDescription();
            // Logged also when the request was already decided.
            Log::xpc().error(QStringLiteral("Helper connection error: ") + message);
            once->resume(std::unexpected(HelperClientError::connectionFailed(message)));
            return;
        }
        // These requests are answered with bytes; a reply of another kind, such as text, counts as
        // invalid.
        if (const auto* data = std::get_if<QByteArray>(&*result))
            once->resume(*data);
        else
            once->resume(std::unexpected(HelperClientError::invalidReply()));
    });
}

std::shared_ptr<ResumeOnce<HelperClient::DataResult>> HelperClient::callData(Request request,
                                                                             QByteArray payload) {
    // Shared by the waiting coroutine, the timer and the reply callback, which finish in no fixed
    // order; the last holder frees it.
    auto once = std::make_shared<ResumeOnce<DataResult>>();
    onOwnThread([once, request,
                 payload](HelperClient& client) { client.startGuarded(once, request, payload); },
                [once] { once->resume(std::unexpected(closedConnectionError())); });
    return once;
}

QCoro::Task<ConditioningEngine::Result<EngineStatus>>
HelperClient::apply(ConditioningConfiguration configuration) {
    // Encoded before callData, so a failure here opens no connection and starts no timer.
    auto payload = encodeJson(configuration);
    if (!payload)
        co_return std::unexpected(Error(payload.error()));
    const auto once = callData(Request::apply, *payload);
    // Nothing of the client is touched after waiting: it may be gone when the reply comes.
    co_return engineResult(co_await once->wait());
}

QCoro::Task<ConditioningEngine::Result<EngineStatus>> HelperClient::disable() {
    const auto once = callData(Request::disable);
    co_return engineResult(co_await once->wait());
}

QCoro::Task<ConditioningEngine::Result<EngineStatus>> HelperClient::status() {
    const auto once = callData(Request::status);
    co_return engineResult(co_await once->wait());
}

QCoro::Task<std::expected<HelperBuildIdentity, HelperClientError>> HelperClient::identity() {
    const auto once = callData(Request::identity);
    co_return decodeReply<HelperBuildIdentity>(co_await once->wait());
}

QCoro::Task<std::expected<QStringList, HelperClientError>> HelperClient::recentLog() {
    const auto once = callData(Request::recentLog);
    const DataResult reply = co_await once->wait();
    // A failed request is still reported as an error; only a reply that arrived but cannot be read
    // becomes an empty list below.
    if (!reply)
        co_return std::unexpected(reply.error());
    const auto document = JsonReader::parse(*reply);
    if (!document)
        co_return QStringList();
    JsonReader reader(*document);
    const auto lines = reader.asArray([](JsonReader& line) { return line.asString(); });
    // Checked after the whole array is read: one unreadable element discards all lines, not just
    // its own.
    if (!reader.ok())
        co_return QStringList();
    co_return QStringList(lines.begin(), lines.end());
}

QCoro::Task<std::expected<QString, HelperClientError>> HelperClient::helperVersion() {
    using VersionResult = std::expected<QString, HelperClientError>;
    // Does not go through callData, whose result holds bytes, because the version arrives as text.
    // No timer runs here, so the callbacks below must resume on every path or the caller waits
    // forever.
    auto once = std::make_shared<ResumeOnce<VersionResult>>();
    onOwnThread(
        [once](HelperClient& client) {
            client.currentConnection().remoteObjectProxy().send(
                Request::helperVersion, [once](XpcResult result) {
                    if (!result) {
                        const QString message = result.error().localizedDescription();
                        Log::xpc().error(QStringLiteral("Helper connection error: ") + message);
                        once->resume(std::unexpected(HelperClientError::connectionFailed(message)));
                        return;
                    }
                    if (const auto* text = std::get_if<QString>(&*result))
                        once->resume(*text);
                    else
                        once->resume(std::unexpected(HelperClientError::invalidReply()));
                });
        },
        [once] { once->resume(std::unexpected(closedConnectionError())); });
    co_return co_await once->wait();
}

} // namespace nimbrel
