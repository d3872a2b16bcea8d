#pragma once

#include <QObject>

#include <csignal>
#include <vector>

class QSocketNotifier;

namespace nimbrel {

// Turns the signals that ask a process to stop (SIGTERM from a service manager or `kill`,
// SIGINT from Ctrl-C, SIGHUP when its terminal goes) into one call on the thread's event loop,
// so that the process can clean up before it ends. Only the first signal is handled: from then
// on each of them has its default effect again, so a second one ends the process at once, in
// the middle of the clean-up if it has to.
//
// One instance at a time; it restores the earlier handling of the signals when it goes.
class StopSignals final : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(std::vector<int> signalNumbers = {SIGTERM, SIGINT, SIGHUP},
                         QObject* parent = nullptr);
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // "SIGTERM", "SIGINT", "SIGHUP", or "signal 12".
    static QString name(int signalNumber);

Q_SIGNALS:
    // The first stop signal arrived; emitted once, from the event loop.
    void received(int signalNumber);

private:
    void readPipe();

    std::vector<int> m_signalNumbers;
    std::vector<struct sigaction> m_previous;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_emitted = false;
};

} // namespace nimbrel
