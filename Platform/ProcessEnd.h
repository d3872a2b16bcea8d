#pragma once

#include <QObject>
#include <QProcess>

#include <coroutine>
#include <memory>
#include <utility>

namespace nimbrel {

// Suspends a coroutine until its process has ended: finished, or failed to start (which
// QProcess reports without a finished signal). The coroutine resumes from the event loop, never
// inside QProcess's own signal emission, since resuming may destroy the process. Everything the
// wait needs lives in the connections, which go away with the process.
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess& process) : m_process(&process) {}

    bool await_ready() const noexcept { return m_process->state() == QProcess::NotRunning; }

    void await_suspend(std::coroutine_handle<> waiter) const {
        QProcess* process = m_process;
        auto connections =
            std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
        const auto ended = [process, waiter, connections] {
            QObject::disconnect(connections->first);
            QObject::disconnect(connections->second);
            // Posted to the process: should the process go away first, the event goes with it.
            QMetaObject::invokeMethod(
                process, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        };
        connections->first = QObject::connect(process, &QProcess::finished, process, ended);
        connections->second = QObject::connect(process, &QProcess::errorOccurred, process,
                                               [ended](QProcess::ProcessError error) {
                                                   if (error == QProcess::FailedToStart)
                                                       ended();
                                               });
    }

    void await_resume() const noexcept {}

private:
    QProcess* m_process;
};

} // namespace nimbrel
