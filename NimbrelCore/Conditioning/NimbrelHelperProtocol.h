#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>

namespace nimbrel {

// The helper's request interface: six requests, each answered exactly once through its reply
// callback. The helper's exported object implements it; the transport (Platform/XpcConnection.h)
// turns requests that arrive on a connection into calls of it, and the application sends them
// through a connection's remote proxy.
//
// Payloads are JSON in the system's one form (NimbrelCore/Support/Json.h):
//
// | request        | selector                  | argument                  | reply               |
// |----------------|---------------------------|---------------------------|---------------------|
// | helper version | "helperVersionWithReply:" | none                      | plain text: the     |
// |                |                           |                           | version, or "0"     |
// | status         | "statusWithReply:"        | none                      | EngineStatus        |
// | apply          | "apply:reply:"            | ConditioningConfiguration | EngineStatus        |
// | disable        | "disableWithReply:"       | none                      | EngineStatus        |
// | identity       | "identityWithReply:"      | none                      | HelperBuildIdentity |
// | recent log     | "recentLogWithReply:"     | none                      | array of strings,   |
// |                |                           |                           | oldest first        |
//
// A reply value that cannot be encoded is sent as empty data, never left out: the application
// reads empty data as an invalid reply, or as an empty list for the recent log.
class NimbrelHelperProtocol {
public:
    enum class Request { helperVersion, status, apply, disable, identity, recentLog };

    using StringReply = std::function<void(const QString&)>;
    using DataReply = std::function<void(const QByteArray&)>;

    virtual ~NimbrelHelperProtocol() = default;

    virtual void helperVersionWithReply(StringReply reply) = 0;
    virtual void statusWithReply(DataReply reply) = 0;
    virtual void apply(const QByteArray& configuration, DataReply reply) = 0;
    virtual void disableWithReply(DataReply reply) = 0;
    virtual void identityWithReply(DataReply reply) = 0;
    virtual void recentLogWithReply(DataReply reply) = 0;
};

inline constexpr std::array allHelperRequests{
    NimbrelHelperProtocol::Request::helperVersion, NimbrelHelperProtocol::Request::status,
    NimbrelHelperProtocol::Request::apply,         NimbrelHelperProtocol::Request::disable,
    NimbrelHelperProtocol::Request::identity,      NimbrelHelperProtocol::Request::recentLog,
};

// The name that crosses the connection ("statusWithReply:").
QString selector(NimbrelHelperProtocol::Request request);
std::optional<NimbrelHelperProtocol::Request> helperRequestFromSelector(QStringView selector);
// Only the apply request carries an argument.
bool takesPayload(NimbrelHelperProtocol::Request request);
// Only the helper-version request is answered with a string; every other with data.
bool repliesWithString(NimbrelHelperProtocol::Request request);

} // namespace nimbrel
