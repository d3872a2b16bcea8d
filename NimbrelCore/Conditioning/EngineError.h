#pragma once

#include "NimbrelCore/Conditioning/ConfigurationError.h"
#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <variant>

namespace nimbrel {

// Why an engine request failed, or why a removal could not be confirmed. Carries no user text:
// the application makes titles and advice from it.
class EngineError {
public:
    // The configuration was refused before anything was changed.
    struct InvalidConfiguration {
        ConfigurationError error;
        friend bool operator==(const InvalidConfiguration&, const InvalidConfiguration&) = default;
    };
    // One run of pfctl or dnctl failed. `status` is -1 when the tool could not be run at all.
    struct CommandFailed {
        QString step;
        std::int32_t status = 0;
        QString message;
        friend bool operator==(const CommandFailed&, const CommandFailed&) = default;
    };
    // What pf or dummynet shows does not match what was loaded, or a removal is unconfirmed.
    struct VerificationFailed {
        QString reason;
        friend bool operator==(const VerificationFailed&, const VerificationFailed&) = default;
    };
    // Reserved: part of the type and its JSON form, produced nowhere.
    struct Conflict {
        QString reason;
        friend bool operator==(const Conflict&, const Conflict&) = default;
    };
    using Case = std::variant<InvalidConfiguration, CommandFailed, VerificationFailed, Conflict>;

    EngineError(Case value) : m_case(std::move(value)) {}
    static EngineError invalidConfiguration(ConfigurationError error) {
        return Case(InvalidConfiguration{std::move(error)});
    }
    static EngineError commandFailed(QString step, std::int32_t status, QString message) {
        return Case(CommandFailed{std::move(step), status, std::move(message)});
    }
    static EngineError verificationFailed(QString reason) {
        return Case(VerificationFailed{std::move(reason)});
    }
    static EngineError conflict(QString reason) { return Case(Conflict{std::move(reason)}); }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    // How a log message writes it, e.g.
    // commandFailed(step: "enable pf", status: 0, message: "no enable token returned").
    QString description() const;

    static EngineError readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

private:
    Case m_case;
};

size_t qHash(const EngineError& error, size_t seed = 0);

} // namespace nimbrel
