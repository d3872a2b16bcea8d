#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nimbrel {

// One piece of asynchronous work that its callers share: the first caller starts it, and every
// caller that comes while it runs waits for that run and gets its outcome, instead of starting
// it a second time. A caller after the run has ended starts it anew. On one thread.
//
// The owner may go away while callers wait: run() touches nothing of this object once it has
// started or joined the work, and the work must end on its own (reporting that its owner went).
template <typename T> class JoinedTask {
public:
    JoinedTask() = default;
    JoinedTask(const JoinedTask&) = delete;
    JoinedTask& operator=(const JoinedTask&) = delete;

    bool isRunning() const { return m_state->running != nullptr; }

    // Starts `start()`, a function that gives the work's task, unless the work runs already;
    // resumes with the outcome of the run it started or joined.
    template <typename Start> QCoro::Task<T> run(Start start) {
        const std::shared_ptr<State> state = m_state;
        if (const std::shared_ptr<Run> running = state->running) {
            co_await Joining{*running};
            co_return *running->outcome;
        }
        const auto started = std::make_shared<Run>();
        state->running = started;
        T outcome = co_await start();
        started->outcome = outcome;
        if (state->running == started)
            state->running.reset();
        // The run is over before anyone hears of it: a caller that starts it again from here
        // starts a new one.
        for (const std::coroutine_handle<> waiter : std::exchange(started->waiters, {}))
            waiter.resume();
        co_return outcome;
    }

private:
    struct Run {
        std::optional<T> outcome;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct State {
        std::shared_ptr<Run> running;
    };
    struct Joining {
        Run& run;
        bool await_ready() const { return run.outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { run.waiters.push_back(waiter); }
        void await_resume() const {}
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace nimbrel
