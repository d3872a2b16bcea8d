#pragma once

#include <QString>

#include <variant>

namespace nimbrel {

// Why a request to the helper got no usable answer.
class HelperClientError {
public:
    // The connection failed; `message` is the transport's own description of the failure.
    struct ConnectionFailed {
        QString message;
        friend bool operator==(const ConnectionFailed&, const ConnectionFailed&) = default;
    };
    // The reply could not be read as the answer to the request.
    struct InvalidReply {
        friend bool operator==(const InvalidReply&, const InvalidReply&) = default;
    };
    // No answer within the client's time-out.
    struct TimedOut {
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    using Case = std::variant<ConnectionFailed, InvalidReply, TimedOut>;

    HelperClientError(Case value) : m_case(std::move(value)) {}
    static HelperClientError connectionFailed(QString message) {
        return Case(ConnectionFailed{std::move(message)});
    }
    static HelperClientError invalidReply() { return Case(InvalidReply{}); }
    static HelperClientError timedOut() { return Case(TimedOut{}); }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    // The sentence shown to the user, e.g. "The helper didn’t respond."
    QString localizedDescription() const;

    friend bool operator==(const HelperClientError&, const HelperClientError&) = default;

private:
    Case m_case;
};

} // namespace nimbrel
