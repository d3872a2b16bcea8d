/*
 * Gives the engine's state its JSON form and hash, and looks up the configuration it carries. Each
 * case delegates its nested configuration or error to that type's own conversion and hash, so a
 * change in their JSON form also changes this one. Tags and keys must stay the same in the reader
 * and the writer.
 */
#include "NimbrelCore/Conditioning/EngineState.h"

namespace nimbrel {

namespace {

const QString valueKey = QStringLiteral("_0");

template <typename... F> struct Overloaded : F... { using F::operator()...; };
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// Returns a copy, so the result stays valid after the state is replaced. An indeterminate state
// yields none even though it counts as conditioning, because it holds only an error.
std::optional<ConditioningConfiguration> EngineState::configuration() const {
    if (const auto* state = as<Active>())
        return state->configuration;
    if (const auto* state = as<WaitingForNetwork>())
        return state->configuration;
    return std::nullopt;
}

EngineState EngineState::readJson(JsonReader& reader) {
    // List order sets the switch numbers, so "active" is 1 and "indeterminate" is 3. "off" is 0
    // and falls to the default branch.
    auto found = reader.taggedCase({u"off", u"active", u"waitingForNetwork", u"indeterminate"});
    if (!found)
        return off();
    auto& [index, values] = *found;
    switch (index) {
    case 1: {
        // Decoded before the call so that the configuration is read ahead of the interface; as two
        // arguments, their order would be unspecified.
        auto configuration = values.decode<ConditioningConfiguration>(valueKey);
        return active(std::move(configuration), values.string(u"interface"));
    }
    case 2:
        return waitingForNetwork(values.decode<ConditioningConfiguration>(valueKey));
    case 3:
        return indeterminate(values.decode<EngineError>(valueKey));
    default:
        return off(); // whatever the object holds
    }
}

QJsonValue EngineState::toJson() const {
    return std::visit(Overloaded{
                          [](const Off&) { return json::tagged(QStringLiteral("off")); },
                          [](const Active& s) {
                              return json::tagged(QStringLiteral("active"),
                                                  {{valueKey, s.configuration.toJson()},
                                                   {QStringLiteral("interface"), s.interface}});
                          },
                          [](const WaitingForNetwork& s) {
                              return json::tagged(QStringLiteral("waitingForNetwork"),
                                                  {{valueKey, s.configuration.toJson()}});
                          },
                          [](const Indeterminate& s) {
                              return json::tagged(QStringLiteral("indeterminate"),
                                                  {{valueKey, s.error.toJson()}});
                          },
                      },
                      m_case);
}

size_t qHash(const EngineState& state, size_t seed) {
    // The case number goes in first because an off state has no fields to add: its hash is this
    // seed alone. The other cases continue from it with the same fields that equality compares, so
    // equal states hash equally under one seed.
    seed = qHashMulti(seed, state.value().index());
    return std::visit(
        Overloaded{
            [seed](const EngineState::Off&) { return seed; },
            [seed](const EngineState::Active& s) {
                return qHashMulti(seed, s.configuration, s.interface);
            },
            [seed](const EngineState::WaitingForNetwork& s) {
                return qHash(s.configuration, seed);
            },
            [seed](const EngineState::Indeterminate& s) { return qHash(s.error, seed); },
        },
        state.value());
}

} // namespace nimbrel
