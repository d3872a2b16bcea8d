#pragma once

#include "NimbrelCore/Engine/CommandRunning.h"

#include <QString>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel::test {

// A point that a scripted run waits at until the test opens it: the run's caller stays
// suspended meanwhile, as behind a tool that takes its time.
class CommandGate {
public:
    bool isWaiting() const { return static_cast<bool>(m_waiter); }
    // Lets the run go on; a run already waiting resumes at once, inside this call.
    void open();

    auto operator co_await() {
        struct Awaiter {
            CommandGate* gate;
            bool await_ready() const noexcept { return gate->m_open; }
            void await_suspend(std::coroutine_handle<> waiter) const noexcept {
                gate->m_waiter = waiter;
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

// One call the runner received.
struct CommandCall {
    QString tool;
    QStringList arguments;
    std::optional<QByteArray> input;
};

// A runner that plays back queued responses, one per call in call order, and records every call.
// A response is a result (any status and outputs), a failure to start, or an exception; any of
// them may wait behind a gate. A call with nothing queued fails the test and exits with 99.
class ScriptedCommandRunner final : public CommandRunning {
public:
    struct Thrown {
        std::string what;
    };
    using Outcome = std::variant<CommandResult, CommandRunError, Thrown>;

    void queue(Outcome outcome) { m_responses.push_back({std::move(outcome), nullptr}); }
    void succeed(QString output = {}) { queue(CommandResult{0, std::move(output), {}}); }
    void exit(int status, QString errorOutput = {}, QString output = {}) {
        queue(CommandResult{status, std::move(output), std::move(errorOutput)});
    }
    void failToStart(QString description) {
        queue(CommandRunError{CommandLaunchFailed{description}});
    }
    // The response waits behind the returned gate.
    std::shared_ptr<CommandGate> queueGated(Outcome outcome);

    QCoro::Task<std::expected<CommandResult, CommandRunError>>
    run(QString tool, QStringList arguments, std::optional<QByteArray> standardInput) override;

    const std::vector<CommandCall>& calls() const { return m_calls; }
    // Each call as one line: "pfctl" or "dnctl" (the configured paths; any other path in full),
    // then the arguments separated by spaces.
    QStringList transcript() const;
    std::size_t unusedResponses() const { return m_responses.size(); }

private:
    struct Response {
        Outcome outcome;
        std::shared_ptr<CommandGate> gate;
    };

    std::deque<Response> m_responses;
    std::vector<CommandCall> m_calls;
};

} // namespace nimbrel::test
