/*
 * Maps helper requests to the selector names that cross the connection and back, and tells which
 * requests carry an argument or get a plain string in reply.
 */
#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"

namespace nimbrel {

QString selector(NimbrelHelperProtocol::Request request) {
    using Request = NimbrelHelperProtocol::Request;
    switch (request) {
    case Request::helperVersion:
        return QStringLiteral("helperVersionWithReply:");
    case Request::status:
        return QStringLiteral("statusWithReply:");
    case Request::apply:
        return QStringLiteral("apply:reply:");
    case Request::disable:
        return QStringLiteral("disableWithReply:");
    case Request::identity:
        return QStringLiteral("identityWithReply:");
    case Request::recentLog:
        return QStringLiteral("recentLogWithReply:");
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

std::optional<NimbrelHelperProtocol::Request> helperRequestFromSelector(QStringView text) {
    // Searches through selector() itself, so there is no second table to keep in step; a request
    // missing from allHelperRequests would never be found. The match is exact, case included.
    for (const auto request : allHelperRequests) {
        if (selector(request) == text)
            return request;
    }
    return std::nullopt;
}

bool takesPayload(NimbrelHelperProtocol::Request request) {
    return request == NimbrelHelperProtocol::Request::apply;
}

bool repliesWithString(NimbrelHelperProtocol::Request request) {
    return request == NimbrelHelperProtocol::Request::helperVersion;
}

} // namespace nimbrel
