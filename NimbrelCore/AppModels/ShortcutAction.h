#pragma once

#include <QUuid>

#include <concepts>
#include <variant>

namespace nimbrel {

// What pressing the toggle shortcut does now, decided from the status menu as it is drawn.
class ShortcutAction {
public:
    // Turn on the profile that the menu has selected.
    struct TurnOn {
        QUuid profileID;
        friend bool operator==(const TurnOn&, const TurnOn&) = default;
    };
    // Turn conditioning off.
    struct TurnOff {
        friend bool operator==(const TurnOff&, const TurnOff&) = default;
    };
    // Nothing can be done now (no helper, no known state, no profile to turn on).
    struct Unavailable {
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    using Case = std::variant<TurnOn, TurnOff, Unavailable>;

    ShortcutAction(Case value) : m_case(std::move(value)) {}
    static ShortcutAction turnOn(const QUuid& profileID) { return Case(TurnOn{profileID}); }
    static ShortcutAction turnOff() { return Case(TurnOff{}); }
    static ShortcutAction unavailable() { return Case(Unavailable{}); }

    // The action for a status menu model: unavailable while the switch cannot be used, off while
    // it is on (so pressing again during a change to a profile turns it off), otherwise on with
    // the selected row's profile, unavailable when no row is selected.
    template <typename Model>
    requires requires(const Model& model) {
        { model.switchIsEnabled } -> std::convertible_to<bool>;
        { model.switchIsOn } -> std::convertible_to<bool>;
        { model.profileItems.begin()->isSelected } -> std::convertible_to<bool>;
        { model.profileItems.begin()->id } -> std::convertible_to<QUuid>;
    }
    static ShortcutAction forModel(const Model& model) {
        if (!model.switchIsEnabled)
            return unavailable();
        if (model.switchIsOn)
            return turnOff();
        for (const auto& item : model.profileItems) {
            if (item.isSelected)
                return turnOn(item.id);
        }
        return unavailable();
    }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    friend bool operator==(const ShortcutAction&, const ShortcutAction&) = default;

private:
    Case m_case;
};

} // namespace nimbrel
