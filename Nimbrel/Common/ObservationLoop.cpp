/*
 * Re-runs a body after something it read has changed. While track() runs the body, this loop is
 * the thread's current one, so observe() reaches addDependency(), which connects the signal to
 * dependencyChanged(). The first signal drops all connections and queues one track(), which
 * collects the reads anew.
 */
#include "Nimbrel/Common/ObservationLoop.h"

#include <QThread>

#include <algorithm>

namespace nimbrel {

namespace {

thread_local ObservationLoop* currentLoop = nullptr;

} // namespace

ObservationLoop::ObservationLoop(std::function<void()> body, QObject* parent)
    : QObject(parent), m_body(std::move(body)) {}

ObservationLoop::~ObservationLoop() {
    disconnectAll();
}

ObservationLoop* ObservationLoop::running() {
    return currentLoop;
}

void ObservationLoop::track() {
    Q_ASSERT(QThread::currentThread() == thread());
    disconnectAll();
    // Runs can nest: when a body tracks another loop, the outer one becomes current again
    // afterwards and receives the remaining reads.
    ObservationLoop* const outer = currentLoop;
    currentLoop = this;
    m_body();
    currentLoop = outer;
}

void ObservationLoop::addDependency(const QObject* sender, const QMetaMethod& signal) {
    // Sender and signal index together identify a read, so repeated reads in one run connect only
    // once.
    const std::pair<const QObject*, int> key{sender, signal.methodIndex()};
    if (std::find(m_dependencies.begin(), m_dependencies.end(), key) != m_dependencies.end())
        return;
    m_dependencies.push_back(key);
    static const QMetaMethod changed =
        staticMetaObject.method(staticMetaObject.indexOfSlot("dependencyChanged()"));
    m_connections.push_back(connect(sender, signal, this, changed));
}

void ObservationLoop::disconnectAll() {
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_dependencies.clear();
}

void ObservationLoop::dependencyChanged() {
    // Only the first change after a run matters: the re-run reads every value afresh.
    disconnectAll();
    scheduleRerun();
}

void ObservationLoop::scheduleRerun() {
    if (m_rerunIsQueued)
        return;
    m_rerunIsQueued = true;
    // Bound to this object: a loop destroyed before the call runs drops it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the body runs, so that a change during the run can queue another. A
            // run skipped while inactive is not made up by setActive(true) alone.
            m_rerunIsQueued = false;
            if (m_isActive)
                track();
        },
        Qt::QueuedConnection);
}

} // namespace nimbrel
