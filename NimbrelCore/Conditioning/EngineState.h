#pragma once

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/EngineError.h"
#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <variant>

namespace nimbrel {

// What the conditioning engine has in force now.
class EngineState {
public:
    // No conditioning is in force.
    struct Off {
        friend bool operator==(const Off&, const Off&) = default;
    };
    // The configuration is applied to the network interface with this name.
    struct Active {
        ConditioningConfiguration configuration;
        QString interface;
        friend bool operator==(const Active&, const Active&) = default;
    };
    // The configuration is wanted but there is no primary interface; nothing is loaded.
    struct WaitingForNetwork {
        ConditioningConfiguration configuration;
        friend bool operator==(const WaitingForNetwork&, const WaitingForNetwork&) = default;
    };
    // Removing (or rolling back) could not be confirmed: rules or pipes may still be loaded.
    struct Indeterminate {
        EngineError error;
        friend bool operator==(const Indeterminate&, const Indeterminate&) = default;
    };
    using Case = std::variant<Off, Active, WaitingForNetwork, Indeterminate>;

    EngineState(Case value) : m_case(std::move(value)) {}
    static EngineState off() { return Case(Off{}); }
    static EngineState active(ConditioningConfiguration configuration, QString interface) {
        return Case(Active{std::move(configuration), std::move(interface)});
    }
    static EngineState waitingForNetwork(ConditioningConfiguration configuration) {
        return Case(WaitingForNetwork{std::move(configuration)});
    }
    static EngineState indeterminate(EngineError error) {
        return Case(Indeterminate{std::move(error)});
    }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    // The configuration of `active` and `waitingForNetwork`; none otherwise.
    std::optional<ConditioningConfiguration> configuration() const;
    // Everything but `off`: an unconfirmed removal still counts as conditioning.
    bool isConditioning() const { return !std::holds_alternative<Off>(m_case); }

    // {"off": {}}, {"active": {"_0": {...}, "interface": "en0"}}, ...
    static EngineState readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const EngineState&, const EngineState&) = default;

private:
    Case m_case;
};

size_t qHash(const EngineState& state, size_t seed = 0);

} // namespace nimbrel
