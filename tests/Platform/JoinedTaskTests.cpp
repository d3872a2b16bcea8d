/*
 * Checks that callers who arrive during a run share it and its outcome, and that a caller after it
 * starts a new one. HeldWork supplies a coroutine that stays suspended until end() resumes it, so
 * each test decides when a run finishes. No event loop is involved: the callbacks run inside
 * end(), and their results can be checked right after it.
 */
#include "Platform/JoinedTask.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel {
namespace {

// Work that waits until the test lets it end with a value.
class HeldWork {
public:
    struct Awaiter {
        HeldWork& work;
        bool await_ready() const { return false; }
        // There is room for one waiter only, so a second run started before end() would overwrite
        // the first one's handle.
        void await_suspend(std::coroutine_handle<> waiter) { work.m_waiter = waiter; }
        int await_resume() const { return work.m_value; }
    };

    QCoro::Task<int> start() {
        ++starts;
        co_return co_await Awaiter{*this};
    }
    // Ends the run under way with `value`.
    void end(int value) {
        // Set before resuming, because await_resume() reads it during the resume.
        m_value = value;
        // The handle is cleared before the resume, as the resumed code may start another run and
        // store its own handle, which clearing afterwards would erase. Call this only while
        // isWaiting() holds: resuming an empty handle is undefined.
        std::exchange(m_waiter, {}).resume();
    }
    bool isWaiting() const { return bool(m_waiter); }

    int starts = 0;

private:
    std::coroutine_handle<> m_waiter;
    int m_value = 0;
};

TEST(JoinedTaskTests, CallersWhileItRunsShareOneRunAndItsOutcome) {
    HeldWork work;
    JoinedTask<int> task;
    std::vector<std::optional<int>> outcomes(3);
    for (std::optional<int>& outcome : outcomes)
        task.run([&] { return work.start(); }).then([&](int value) { outcome = value; });
    // QCoro tasks start on being called, so the count is already final here.
    EXPECT_EQ(work.starts, 1);
    EXPECT_TRUE(task.isRunning());
    EXPECT_EQ(outcomes, (std::vector<std::optional<int>>(3)));

    work.end(7);
    EXPECT_EQ(outcomes, (std::vector<std::optional<int>>(3, 7)));
    EXPECT_FALSE(task.isRunning());

    // After the run, a caller starts a new one.
    std::optional<int> next;
    task.run([&] { return work.start(); }).then([&](int value) { next = value; });
    EXPECT_EQ(work.starts, 2);
    work.end(8);
    EXPECT_EQ(next, 8);
}

TEST(JoinedTaskTests, ACallerThatStartsItAgainOnHearingTheOutcomeStartsANewRun) {
    HeldWork work;
    JoinedTask<int> task;
    std::optional<int> first;
    std::optional<int> again;
    task.run([&] { return work.start(); }).then([&](int value) {
        first = value;
        task.run([&] { return work.start(); }).then([&](int next) { again = next; });
    });
    // Resumes the first run, whose callback calls run() again before end() returns.
    work.end(1);
    EXPECT_EQ(first, 1);
    // Not handed the outcome it was started from.
    EXPECT_EQ(work.starts, 2);
    EXPECT_TRUE(work.isWaiting());
    EXPECT_FALSE(again.has_value());
    work.end(2);
    EXPECT_EQ(again, 2);
}

TEST(JoinedTaskTests, CallersStillGetTheOutcomeWhenItsOwnerIsGone) {
    HeldWork work;
    auto task = std::make_unique<JoinedTask<int>>();
    std::optional<int> starter;
    std::optional<int> joiner;
    task->run([&] { return work.start(); }).then([&](int value) { starter = value; });
    task->run([&] { return work.start(); }).then([&](int value) { joiner = value; });
    // The run is still suspended here, so its outcome and both waiting callers must not depend on
    // the task object.
    task.reset();
    work.end(3);
    EXPECT_EQ(starter, 3);
    EXPECT_EQ(joiner, 3);
}

} // namespace
} // namespace nimbrel
