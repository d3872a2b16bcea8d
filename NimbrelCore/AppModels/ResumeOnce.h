#pragma once

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <coroutine>
#include <mutex>
#include <optional>
#include <utility>

namespace nimbrel {

// The outcome slot of one request that several parties race to decide (a reply, a connection
// error, a time-out). The first resume() decides and wakes the coroutine that waits; every
// later one finds the slot taken and does nothing, its value dropped.
//
// Share it through a std::shared_ptr between the deciders and the one coroutine that awaits
// wait(). It may be resumed from any thread: the waiting coroutine continues on the thread on
// which it started waiting, directly when it is resumed there and through that thread's event
// loop otherwise.
template <typename T> class ResumeOnce {
public:
    ResumeOnce() = default;
    ResumeOnce(const ResumeOnce&) = delete;
    ResumeOnce& operator=(const ResumeOnce&) = delete;

    // Decides with `value` unless decided already; returns whether this call decided.
    // `beforeResuming` runs only when it did, just before the waiting coroutine continues.
    template <typename Before = void (*)()>
    bool resume(
        T value, Before beforeResuming = [] {}) {
        std::coroutine_handle<> waiter;
        QThread* waiterThread = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (m_value)
                return false;
            m_value.emplace(std::move(value));
            waiter = std::exchange(m_waiter, {});
            waiterThread = m_waiterThread;
        }
        beforeResuming();
        if (waiter)
            continueOn(waiterThread, waiter);
        return true;
    }

    bool isDecided() const {
        const std::lock_guard lock(m_mutex);
        return m_value.has_value();
    }

    class Awaiter {
    public:
        explicit Awaiter(ResumeOnce& once) : m_once(once) {}
        bool await_ready() const { return m_once.isDecided(); }
        bool await_suspend(std::coroutine_handle<> waiter) {
            const std::lock_guard lock(m_once.m_mutex);
            if (m_once.m_value)
                return false; // decided in the meantime: go on at once
            m_once.m_waiter = waiter;
            m_once.m_waiterThread = QThread::currentThread();
            return true;
        }
        T await_resume() {
            const std::lock_guard lock(m_once.m_mutex);
            return std::move(*m_once.m_value);
        }

    private:
        ResumeOnce& m_once;
    };

    // For the one coroutine that waits for the outcome; the caller keeps the object alive.
    Awaiter wait() { return Awaiter(*this); }

private:
    static void continueOn(QThread* thread, std::coroutine_handle<> waiter) {
        if (thread == QThread::currentThread()) {
            waiter.resume();
            return;
        }
        QObject* context = QAbstractEventDispatcher::instance(thread);
        if (!context)
            return; // that thread has ended: nobody is left to continue
        QMetaObject::invokeMethod(
            context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    mutable std::mutex m_mutex;
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
    QThread* m_waiterThread = nullptr;
};

} // namespace nimbrel
