/*
 * Carries a stop signal from the signal handler to the Qt event loop through a pipe. The
 * constructor fills the file-level variables and then installs the handler. On the first signal
 * the handler restores the default actions and writes the signal number as one byte, which wakes
 * the notifier and makes readPipe emit it. The file-level variables serve the whole process, so a
 * second live instance would overwrite the first one's.
 */
#include "Platform/StopSignals.h"

#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// What the handler may touch: only async-signal-safe calls and lock-free values.
std::atomic<int> writeEnd{-1};
std::atomic_bool firstSeen{false};
constexpr int maximumWatched = 8;
int watched[maximumWatched] = {};
std::atomic<int> watchedCount{0};

extern "C" void onStopSignal(int signalNumber) {
    // Test and set are one step, so of two handlers running on different threads only one goes on.
    if (firstSeen.exchange(true))
        return; // only until the dispositions below take over
    // Every further stop signal ends the process at once.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    const int count = watchedCount.load();
    for (int i = 0; i < count; ++i)
        ::sigaction(watched[i], &defaultAction, nullptr);
    // The write can change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const int descriptor = writeEnd.load();
    if (descriptor >= 0)
        static_cast<void>(::write(descriptor, &byte, 1));
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signalNumbers(std::move(signalNumbers)) {
    // The handler reads a fixed array; signals after the eighth are dropped and keep the handling
    // they had.
    if (m_signalNumbers.size() > std::size_t(maximumWatched))
        m_signalNumbers.resize(maximumWatched);
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a pipe no handler is installed, and m_previous stays empty, so the destructor
        // restores nothing.
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);

    for (std::size_t i = 0; i < m_signalNumbers.size(); ++i)
        watched[i] = m_signalNumbers[i];
    watchedCount = int(m_signalNumbers.size());
    firstSeen = false;
    writeEnd = m_pipe[1];

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Holds back the other watched signals while the handler runs on a thread, so that they meet
    // the default action afterwards.
    for (const int signalNumber : m_signalNumbers)
        sigaddset(&action.sa_mask, signalNumber);
    action.sa_flags = SA_RESTART;
    m_previous.resize(m_signalNumbers.size());
    for (std::size_t i = 0; i < m_signalNumbers.size(); ++i)
        ::sigaction(m_signalNumbers[i], &action, &m_previous[i]);
}

StopSignals::~StopSignals() {
    // The old handling comes back before the pipe closes; otherwise a signal could write to a
    // closed or reused descriptor.
    for (std::size_t i = 0; i < m_previous.size(); ++i)
        ::sigaction(m_signalNumbers[i], &m_previous[i], nullptr);
    writeEnd = -1;
    watchedCount = 0;
    for (int& descriptor : m_pipe) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }
}

QString StopSignals::name(int signalNumber) {
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void StopSignals::readPipe() {
    unsigned char byte = 0;
    const ssize_t count = ::read(m_pipe[0], &byte, 1);
    if (count != 1 || m_emitted)
        return;
    m_emitted = true;
    m_notifier->setEnabled(false);
    Q_EMIT received(int(byte));
}

} // namespace nimbrel
