#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class QMessageBox;

namespace nimbrel {

class AppDelegate;

// Why the application is asked to quit.
enum class QuitReason {
    // "Quit Nimbrel" in a window's menu bar, or its shortcut Ctrl+Q in any window.
    mainMenu,
    // "Quit Nimbrel" in the tray menu.
    statusMenu,
    // The package manager installed a new version; the application starts again afterwards.
    updateInstalled,
    // SIGTERM (or SIGINT, SIGHUP): the service manager ends the session's processes at logout,
    // restart or shutdown, or someone stops the process.
    terminateSignal,
    // The desktop session is ending (the session manager asked to save state).
    sessionLogout,
};

// The reason as the log names it.
QString quitReasonName(QuitReason reason);
// Whether the reason is the system ending the session (logout, restart, shutdown), which quits
// at once: the helper removes conditioning itself when the application's connection closes.
bool isSystemQuitReason(QuitReason reason);

// The user's answer to the quit confirmation.
struct QuitAnswer {
    bool quits = false;
    // "Do not show this message again" was ticked.
    bool suppresses = false;

    friend bool operator==(const QuitAnswer&, const QuitAnswer&) = default;
};

// Asks whether to quit while conditioning is on. Answers later, without a nested event loop.
class QuitConfirmation {
public:
    virtual ~QuitConfirmation() = default;
    virtual void ask(const QString& informativeText, std::function<void(QuitAnswer)> answer) = 0;
    // Takes a question that is still open away, unanswered.
    virtual void dismiss() = 0;
};

// The confirmation as a message box with its check box, opened with open().
class MessageBoxQuitConfirmation final : public QuitConfirmation {
public:
    ~MessageBoxQuitConfirmation() override;
    void ask(const QString& informativeText, std::function<void(QuitAnswer)> answer) override;
    void dismiss() override;

    // The message box itself, not yet shown: "Quit Nimbrel?", the informative text, "Quit"
    // (default) and "Cancel", and the check box.
    static QMessageBox* makeBox(const QString& informativeText);

private:
    QPointer<QMessageBox> m_box;
};

// The one way out of the application: every request to quit comes here with its reason. While
// conditioning is on, an ordinary quit is confirmed (unless the user said not to ask, or an
// update is being installed), conditioning is turned off, and only then does the application
// end, whether or not the helper confirmed it off (its client's time-out bounds the wait). A
// quit for logout, restart or shutdown ends the application at once. Requests that arrive while
// a quit is under way are ignored.
class QuitController final : public QObject {
    Q_OBJECT

public:
    enum class State { running, confirming, turningOff, terminated };

    QuitController(AppDelegate& delegate, QuitConfirmation& confirmation,
                   std::function<void()> exitApplication, QObject* parent = nullptr);

    void requestQuit(QuitReason reason);

    State state() const { return m_state; }
    // The quit came from an installed update: the new version is to be started after exit.
    bool relaunchRequested() const { return m_relaunchRequested; }
    // Whether this quit is the system's: a power-off was announced in this run, or the reason
    // is one of the system's.
    bool isSystemQuit(QuitReason reason) const;
    // The informative text of the confirmation for the current state.
    QString confirmationText() const;

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> turnOffThenExit();
    void setState(State state);
    void terminate();

    AppDelegate& m_delegate;
    QuitConfirmation& m_confirmation;
    std::function<void()> m_exitApplication;
    State m_state = State::running;
    bool m_relaunchRequested = false;
};

} // namespace nimbrel
