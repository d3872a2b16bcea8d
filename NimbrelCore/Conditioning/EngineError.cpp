/*
 * Turns an engine error into log text, JSON and a hash, and rebuilds it from JSON. Writing and
 * hashing visit the variant with one handler per case, while reading goes from a tag to a case
 * number to a factory function. The tags and field keys are spelled separately in the reader and
 * the writer, so a change to one must be made in the other.
 */
#include "NimbrelCore/Conditioning/EngineError.h"

#include "NimbrelCore/Support/ErrorTextForm.h"

namespace nimbrel {

namespace {

const QString valueKey = QStringLiteral("_0");

// Merges several lambdas into one visitor. No handler here is generic, so a case added to the
// variant stops std::visit from compiling until it gets its own lambda.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

QString EngineError::description() const {
    using errorText::quoted;
    return std::visit(
        Overloaded{
            [](const InvalidConfiguration& c) {
                return QStringLiteral("invalidConfiguration(NimbrelCore.ConfigurationError.") +
                       c.error.description() + u')';
            },
            [](const CommandFailed& c) {
                // The three values go into a single arg() call, which substitutes them in one
                // pass; with chained calls, a "%3" inside the step text would itself be replaced.
                return QStringLiteral("commandFailed(step: %1, status: %2, message: %3)")
                    .arg(quoted(c.step), QString::number(c.status), quoted(c.message));
            },
            [](const VerificationFailed& c) {
                return QStringLiteral("verificationFailed(") + quoted(c.reason) + u')';
            },
            [](const Conflict& c) { return QStringLiteral("conflict(") + quoted(c.reason) + u')'; },
        },
        m_case);
}

EngineError EngineError::readJson(JsonReader& reader) {
    // The order of these names fixes the numbers in the switch below: "invalidConfiguration" is 0
    // and "conflict", handled by the default branch, is 3.
    auto found = reader.taggedCase(
        {u"invalidConfiguration", u"commandFailed", u"verificationFailed", u"conflict"});
    if (!found)
        return conflict(QString());
    auto& [index, values] = *found;
    switch (index) {
    case 0:
        return invalidConfiguration(values.decode<ConfigurationError>(valueKey));
    case 1: {
        // Step and status are read into locals first because the evaluation order of function
        // arguments is unspecified; this way the fields are read as step, status, message.
        QString step = values.string(u"step");
        const auto status = values.integer<std::int32_t>(u"status");
        return commandFailed(std::move(step), status, values.string(u"message"));
    }
    case 2:
        return verificationFailed(values.string(valueKey));
    default:
        return conflict(values.string(valueKey));
    }
}

QJsonValue EngineError::toJson() const {
    return std::visit(
        Overloaded{
            [](const InvalidConfiguration& c) {
                return json::tagged(QStringLiteral("invalidConfiguration"),
                                    {{valueKey, c.error.toJson()}});
            },
            [](const CommandFailed& c) {
                return json::tagged(QStringLiteral("commandFailed"),
                                    {{QStringLiteral("step"), c.step},
                                     {QStringLiteral("status"), c.status},
                                     {QStringLiteral("message"), c.message}});
            },
            [](const VerificationFailed& c) {
                return json::tagged(QStringLiteral("verificationFailed"), {{valueKey, c.reason}});
            },
            [](const Conflict& c) {
                return json::tagged(QStringLiteral("conflict"), {{valueKey, c.reason}});
            },
        },
        m_case);
}

size_t qHash(const EngineError& error, size_t seed) {
    // Mixing in the case number separates errors with equal fields: a VerificationFailed (2) and a
    // Conflict (3) with the same reason would otherwise hash alike.
    seed = qHashMulti(seed, error.value().index());
    return std::visit(
        Overloaded{
            [seed](const EngineError::InvalidConfiguration& c) { return qHash(c.error, seed); },
            [seed](const EngineError::CommandFailed& c) {
                return qHashMulti(seed, c.step, c.status, c.message);
            },
            [seed](const EngineError::VerificationFailed& c) { return qHashMulti(seed, c.reason); },
            [seed](const EngineError::Conflict& c) { return qHashMulti(seed, c.reason); },
        },
        error.value());
}

} // namespace nimbrel
