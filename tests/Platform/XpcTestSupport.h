#pragma once

// Fakes and helpers for the helper socket tests: a peer check that records what it was asked,
// an exported object that holds its replies until the test answers them, a delegate, and raw
// sockets for speaking the wire format by hand.

#include "Platform/XpcConnection.h"
#include "Platform/XpcListener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel::test {

// Runs the event loop until `condition` holds; false after `timeoutMs`.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

// Runs the event loop for a while, for checking that something does not happen.
inline void runEventLoop(int milliseconds = 100) {
    waitUntil([] { return false; }, milliseconds);
}

class FakePeerCheck final : public XpcPeerCheck {
public:
    explicit FakePeerCheck(bool accept) : m_accept(accept) {}
    bool accepts(const XpcPeerCredentials& peer) const override {
        asked.push_back(peer);
        return m_accept;
    }
    mutable std::vector<XpcPeerCredentials> asked;

private:
    bool m_accept;
};

// Records every request and keeps its reply callback; answers at once only when told to.
class FakeHelper final : public NimbrelHelperProtocol {
public:
    struct Call {
        Request request;
        QByteArray payload;
        StringReply stringReply;
        DataReply dataReply;
    };

    std::vector<Call> calls;
    std::optional<QString> immediateVersion; // answers the version request at once

    void helperVersionWithReply(StringReply reply) override {
        if (immediateVersion)
            reply(*immediateVersion);
        calls.push_back({Request::helperVersion, {}, std::move(reply), {}});
    }
    void statusWithReply(DataReply reply) override { record(Request::status, {}, reply); }
    void apply(const QByteArray& configuration, DataReply reply) override {
        record(Request::apply, configuration, reply);
    }
    void disableWithReply(DataReply reply) override { record(Request::disable, {}, reply); }
    void identityWithReply(DataReply reply) override { record(Request::identity, {}, reply); }
    void recentLogWithReply(DataReply reply) override { record(Request::recentLog, {}, reply); }

private:
    void record(Request request, const QByteArray& payload, DataReply reply) {
        calls.push_back({request, payload, {}, std::move(reply)});
    }
};

// Accepts (or refuses) every connection, exporting one shared FakeHelper.
class FakeDelegate final : public XpcListenerDelegate {
public:
    explicit FakeDelegate(bool accept = true) : m_accept(accept) {}

    bool shouldAcceptNewConnection(XpcListener&, XpcConnection& connection) override {
        connections.emplace_back(&connection);
        connection.setExportedObject(helper);
        connection.setInvalidationHandler([count = invalidations] { ++*count; });
        if (m_accept)
            connection.resume();
        return m_accept;
    }

    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::vector<QPointer<XpcConnection>> connections;
    std::shared_ptr<int> invalidations = std::make_shared<int>(0);

private:
    bool m_accept;
};

// What a request's completion received, and how often it was called.
struct Outcome {
    std::optional<XpcResult> result;
    int calls = 0;

    bool done() const { return calls > 0; }
    QByteArray data() const {
        const auto* value =
            result && result->has_value() ? std::get_if<QByteArray>(&**result) : nullptr;
        return value ? *value : QByteArray("<no data>");
    }
    std::optional<XpcError> error() const {
        if (result && !result->has_value())
            return result->error();
        return std::nullopt;
    }
};

inline XpcCompletion record(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](XpcResult result) {
        outcome->result = std::move(result);
        ++outcome->calls;
    };
}

// Counts how often a connection's handlers ran.
struct HandlerCounts {
    std::shared_ptr<int> invalidations = std::make_shared<int>(0);
    std::shared_ptr<int> interruptions = std::make_shared<int>(0);

    void attach(XpcConnection& connection) const {
        connection.setInvalidationHandler([count = invalidations] { ++*count; });
        connection.setInterruptionHandler([count = interruptions] { ++*count; });
    }
};

inline sockaddr_un socketAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return address;
}

// A non-blocking socket connected to `path`, or -1.
inline int rawConnect(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A plain listening socket at `path`, standing in for a helper that speaks by hand.
inline int rawListen(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 8) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

inline void writeAll(int descriptor, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(descriptor, bytes.constData() + written,
                                 static_cast<std::size_t>(bytes.size() - written), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            QCoreApplication::processEvents();
            continue;
        }
        ASSERT_GT(n, 0) << std::strerror(errno);
        written += n;
    }
}

// Reads what has arrived; sets `closed` when the other end has closed.
inline QByteArray readAvailable(int descriptor, bool* closed = nullptr) {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (closed)
            *closed = n == 0 || (errno != EAGAIN && errno != EINTR);
        return bytes;
    }
}

// Reads until the other end closes; false when it stays open past the timeout.
inline bool waitForClose(int descriptor, QByteArray* received = nullptr) {
    bool closed = false;
    const bool ended = waitUntil([&] {
        const QByteArray bytes = readAvailable(descriptor, &closed);
        if (received)
            received->append(bytes);
        return closed;
    });
    return ended;
}

} // namespace nimbrel::test
