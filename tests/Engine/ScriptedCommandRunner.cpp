/*
 * Plays scripted tool results back to coroutines: run records the call, takes the front response,
 * waits at its gate if it has one, and then returns or throws the outcome. queueGated shares the
 * gate with the test, whose open resumes the suspended run on the test's own stack.
 */
#include "tests/Engine/ScriptedCommandRunner.h"

#include "NimbrelCore/Conditioning/DummynetResources.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace nimbrel::test {

void CommandGate::open() {
    m_open = true;
    // The handle is emptied before the resume, so a second open cannot resume the same coroutine
    // again.
    if (m_waiter)
        std::exchange(m_waiter, {}).resume();
}

std::shared_ptr<CommandGate> ScriptedCommandRunner::queueGated(Outcome outcome) {
    auto gate = std::make_shared<CommandGate>();
    m_responses.push_back({std::move(outcome), gate});
    return gate;
}

QCoro::Task<std::expected<CommandResult, CommandRunError>>
ScriptedCommandRunner::run(QString tool, QStringList arguments,
                           std::optional<QByteArray> standardInput) {
    m_calls.push_back({tool, arguments, standardInput});
    if (m_responses.empty()) {
        ADD_FAILURE() << "unscripted call: " << transcript().constLast().toStdString();
        co_return CommandResult{99, {}, QStringLiteral("unscripted")};
    }
    // The response leaves the queue before the wait, so a call made while this one is suspended
    // gets the next response.
    Response response = std::move(m_responses.front());
    m_responses.pop_front();
    if (response.gate)
        co_await *response.gate;
    if (const auto* thrown = std::get_if<Thrown>(&response.outcome))
        throw std::runtime_error(thrown->what);
    if (const auto* error = std::get_if<CommandRunError>(&response.outcome))
        co_return std::unexpected(*error);
    co_return std::get<CommandResult>(response.outcome);
}

QStringList ScriptedCommandRunner::transcript() const {
    QStringList lines;
    for (const CommandCall& call : m_calls) {
        QString name = call.tool;
        if (call.tool == DummynetResources::pfctl)
            name = QStringLiteral("pfctl");
        else if (call.tool == DummynetResources::dnctl)
            name = QStringLiteral("dnctl");
        lines.append((QStringList{name} + call.arguments).join(u' '));
    }
    return lines;
}

} // namespace nimbrel::test
