#pragma once

#include "Platform/ContinuousTimer.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbrel::test {

// A continuous clock that moves only when the test says so: advance() fires the timers that
// come due, in order of their due times, each at its own time. Link nimbrel_platform to use it.
class ManualContinuousClock final : public ContinuousClock {
public:
    std::unique_ptr<ContinuousTimer> makeTimer() const override {
        return std::make_unique<Timer>(m_state);
    }

    // Seconds since the clock was made.
    double now() const { return m_state->now; }

    void advance(double seconds) {
        const double target = m_state->now + std::max(seconds, 0.0);
        while (Timer* next = nextDue(target)) {
            m_state->now = std::max(m_state->now, next->m_due);
            next->fire();
        }
        m_state->now = target;
    }

private:
    class Timer;

    struct State {
        double now = 0;
        std::vector<Timer*> timers;
    };

    class Timer final : public ContinuousTimer {
    public:
        explicit Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {
            m_state->timers.push_back(this);
        }
        ~Timer() override { std::erase(m_state->timers, this); }

        void start(double seconds) override {
            m_due = m_state->now + (seconds > 0 ? seconds : 0.0);
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

        void fire() {
            m_active = false;
            Q_EMIT timeout();
        }

        std::shared_ptr<State> m_state;
        double m_due = 0;
        bool m_active = false;
    };

    Timer* nextDue(double limit) const {
        Timer* next = nullptr;
        for (Timer* timer : m_state->timers)
            if (timer->m_active && timer->m_due <= limit && (!next || timer->m_due < next->m_due))
                next = timer;
        return next;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace nimbrel::test
