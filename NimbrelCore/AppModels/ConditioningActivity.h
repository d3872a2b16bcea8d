#pragma once

#include <QUuid>

#include <optional>
#include <variant>

namespace nimbrel {

// Whether a request that turns conditioning on or off is under way
// (ConditioningController::Activity).
class ConditioningActivity {
public:
    // Nothing is being turned on or off.
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    // A request is under way: turning on the profile `to`, or turning off when it is none.
    struct Changing {
        std::optional<QUuid> to;
        friend bool operator==(const Changing&, const Changing&) = default;
    };
    using Case = std::variant<Idle, Changing>;

    ConditioningActivity(Case value = Idle{}) : m_case(std::move(value)) {}
    static ConditioningActivity idle() { return Case(Idle{}); }
    static ConditioningActivity changing(std::optional<QUuid> to) { return Case(Changing{to}); }

    const Case& value() const { return m_case; }
    bool isIdle() const { return std::holds_alternative<Idle>(m_case); }
    // The change under way; none when idle.
    const Changing* change() const { return std::get_if<Changing>(&m_case); }

    friend bool operator==(const ConditioningActivity&, const ConditioningActivity&) = default;

private:
    Case m_case;
};

} // namespace nimbrel
