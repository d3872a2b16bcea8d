#include "tests/Helper/RawHelperClient.h"

#include "NimbrelCore/Support/Json.h"
#include "tests/Platform/XpcTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel::test {

RawHelperClient::RawHelperClient(const QString& path, int timeoutMs) {
    const sockaddr_un address = socketAddress(path);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Each attempt uses a new socket, because the state of one whose connect failed is not
        // dependable. Retrying every 10 ms lets the client start before the listener is ready.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            m_descriptor = descriptor;
            return;
        }
        ::close(descriptor);
        QThread::msleep(10);
    }
    ADD_FAILURE() << "could not connect to " << path.toStdString();
}

RawHelperClient::~RawHelperClient() {
    close();
}

// Resetting to -1 makes a second call harmless, such as the destructor after an explicit close;
// the old number may by then belong to another open file.
void RawHelperClient::close() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

std::uint32_t RawHelperClient::send(Method method, const QByteArray& payload) {
    return sendTogether({{method, payload}}).back();
}

// Joins the frames into one buffer before writing, so requests can follow each other without
// waiting for replies. Ids come back in request order, even when writing fails.
std::vector<std::uint32_t>
RawHelperClient::sendTogether(const std::vector<std::pair<Method, QByteArray>>& requests) {
    QByteArray bytes;
    std::vector<std::uint32_t> ids;
    for (const auto& [method, payload] : requests) {
        ids.push_back(++m_lastId);
        bytes += XpcWireFormat::frame(XpcWireFormat::encodeRequest({m_lastId, method, payload}));
    }
    qsizetype written = 0;
    while (m_descriptor >= 0 && written < bytes.size()) {
        // A stream socket may take only part of the buffer, so the loop goes on from `written`.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = ::send(m_descriptor, bytes.constData() + written,
                                 static_cast<std::size_t>(bytes.size() - written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "could not send";
            break;
        }
        written += n;
    }
    return ids;
}

// Returns std::nullopt on timeout, on a closed or failed connection, and for a reply that cannot
// be decoded, which also fails the test. Bytes beyond the first frame stay in m_received for the
// next call.
std::optional<XpcWireFormat::Reply> RawHelperClient::receive(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (m_received.size() >= XpcWireFormat::lengthPrefixSize) {
            const auto* prefix = reinterpret_cast<const unsigned char*>(m_received.constData());
            // The length is big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. Reading through
            // unsigned char keeps bytes above 127 from turning negative.
            const qsizetype length = qsizetype(prefix[0]) << 24 | qsizetype(prefix[1]) << 16 |
                                     qsizetype(prefix[2]) << 8 | qsizetype(prefix[3]);
            if (m_received.size() >= XpcWireFormat::lengthPrefixSize + length) {
                const QByteArray envelope = m_received.mid(XpcWireFormat::lengthPrefixSize, length);
                m_received.remove(0, XpcWireFormat::lengthPrefixSize + length);
                auto reply = XpcWireFormat::decodeReply(envelope);
                EXPECT_TRUE(reply.has_value()) << envelope.toStdString();
                return reply;
            }
        }
        // Checked after the buffer, so a reply that has already arrived is returned even when the
        // time is up.
        if (m_descriptor < 0 || deadline.hasExpired())
            return std::nullopt;
        pollfd poll{m_descriptor, POLLIN, 0};
        // Waits at most 100 ms at a time; a timeout or interrupted poll goes round again to the
        // deadline check.
        if (::poll(&poll, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100))) <=
            0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_received.append(buffer, n);
    }
}

// A timeout gives false, and so does any data. The byte read is consumed, so receive() cannot
// decode the stream properly afterwards.
bool RawHelperClient::closedWithoutReply(int timeoutMs) {
    pollfd poll{m_descriptor, POLLIN, 0};
    if (::poll(&poll, 1, timeoutMs) <= 0)
        return false;
    char byte = 0;
    const ssize_t n = ::recv(m_descriptor, &byte, 1, 0);
    // A peer that closes with our request unread resets the connection.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

EngineStatus RawHelperClient::statusReply(Method method, const QByteArray& payload) {
    // Indeterminate, so that a test which carries on cannot take a missing reply for off or
    // active.
    const EngineStatus missing(
        EngineState::indeterminate(EngineError::conflict(QStringLiteral("no reply"))));
    const std::uint32_t id = send(method, payload);
    const auto reply = receive();
    // Points into `reply` and is null when the reply holds something other than bytes, so such a
    // reply counts as missing.
    const auto* data = reply ? std::get_if<QByteArray>(&reply->value) : nullptr;
    if (!data || reply->id != id) {
        ADD_FAILURE() << "no status reply";
        return missing;
    }
    auto status = decodeJson<EngineStatus>(*data);
    EXPECT_TRUE(status.has_value()) << data->toStdString();
    return status.value_or(missing);
}

EngineStatus RawHelperClient::status() {
    return statusReply(Method::status, {});
}

EngineStatus RawHelperClient::apply(const ConditioningConfiguration& configuration) {
    return statusReply(Method::apply, encodeJson(configuration).value());
}

// Sends the bytes as they are, so a test can pass something that is not a configuration; the
// answer must still be a status.
EngineStatus RawHelperClient::applyPayload(const QByteArray& payload) {
    return statusReply(Method::apply, payload);
}

QByteArray RawHelperClient::dataReply(Method method) {
    const std::uint32_t id = send(method);
    const auto reply = receive();
    const auto* data = reply ? std::get_if<QByteArray>(&reply->value) : nullptr;
    // A wrong id fails the test, but the bytes are still returned.
    EXPECT_TRUE(data && reply->id == id) << "no data reply";
    return data ? *data : QByteArray();
}

QString RawHelperClient::version() {
    const std::uint32_t id = send(Method::helperVersion);
    const auto reply = receive();
    // The version travels as text, so a reply carrying bytes does not count here.
    const auto* text = reply ? std::get_if<QString>(&reply->value) : nullptr;
    EXPECT_TRUE(text && reply->id == id) << "no version reply";
    return text ? *text : QString();
}

} // namespace nimbrel::test
