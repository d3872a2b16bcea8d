#pragma once

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "Platform/XpcWireFormat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel::test {

// A client of the helper socket that speaks the wire format by hand with blocking calls, so a
// test can drive a helper that runs on another thread. Every wait ends after a time-out.
class RawHelperClient {
public:
    using Method = NimbrelHelperProtocol::Request;

    // Connects to `path`, waiting for the socket to appear; check connected().
    explicit RawHelperClient(const QString& path, int timeoutMs = 30'000);
    ~RawHelperClient();
    RawHelperClient(const RawHelperClient&) = delete;
    RawHelperClient& operator=(const RawHelperClient&) = delete;

    bool connected() const { return m_descriptor >= 0; }

    // Sends requests without waiting; returns the id of the (last) one.
    std::uint32_t send(Method method, const QByteArray& payload = {});
    // Several requests in one write.
    std::vector<std::uint32_t>
    sendTogether(const std::vector<std::pair<Method, QByteArray>>& requests);
    // The next reply; none when the helper closed the connection or nothing came in time.
    std::optional<XpcWireFormat::Reply> receive(int timeoutMs = 60'000);
    // True when the helper closes the connection within the time-out without sending a byte.
    bool closedWithoutReply(int timeoutMs = 10'000);

    // One request and its reply, decoded; fails the test when the reply does not come.
    EngineStatus status();
    EngineStatus apply(const ConditioningConfiguration& configuration);
    EngineStatus applyPayload(const QByteArray& payload);
    QByteArray dataReply(Method method);
    QString version();

    void close();

private:
    EngineStatus statusReply(Method method, const QByteArray& payload);

    int m_descriptor = -1;
    std::uint32_t m_lastId = 0;
    QByteArray m_received;
};

} // namespace nimbrel::test
