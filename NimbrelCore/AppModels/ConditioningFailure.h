#pragma once

#include "NimbrelCore/Conditioning/EngineError.h"

#include <QString>

#include <variant>

namespace nimbrel {

// What a failed conditioning request means to the user: shown with a title and advice.
class ConditioningFailure {
public:
    // The request itself failed (no connection, time-out, unreadable reply); `message` is the
    // failure's user-visible description.
    struct HelperUnavailable {
        QString message;
        friend bool operator==(const HelperUnavailable&, const HelperUnavailable&) = default;
    };
    // The helper answered, reporting an error.
    struct Engine {
        EngineError error;
        friend bool operator==(const Engine&, const Engine&) = default;
    };
    using Case = std::variant<HelperUnavailable, Engine>;

    ConditioningFailure(Case value) : m_case(std::move(value)) {}
    static ConditioningFailure helperUnavailable(QString message) {
        return Case(HelperUnavailable{std::move(message)});
    }
    static ConditioningFailure engine(EngineError error) { return Case(Engine{std::move(error)}); }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    QString title() const;
    QString recoverySuggestion() const;

    // How log messages write it: helperUnavailable("The helper didn’t respond.") or
    // engine(NimbrelCore.EngineError.verificationFailed("…")).
    QString description() const;

    friend bool operator==(const ConditioningFailure&, const ConditioningFailure&) = default;

private:
    Case m_case;
};

} // namespace nimbrel
