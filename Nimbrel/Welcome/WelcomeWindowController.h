#pragma once

#include "Nimbrel/Welcome/WelcomeView.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

namespace nimbrel {

class Announcer;
class AppSetup;
class ConditioningController;
class ContinuousClock;
class ContinuousTimer;
class MotionPreference;
class UserDefaults;

// The welcome window itself: a titled, closable window of fixed size that the window manager
// decorates. Closing only hides it; the application goes on.
class WelcomeWindow final : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeWindow(QWidget* parent = nullptr);

Q_SIGNALS:
    // The window is closing (its close button, or close()); it is hidden right after.
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The collaborators of the welcome window that tests replace; each left empty is the
// desktop's own.
struct WelcomeWindowServices {
    // Where "WelcomeCompleted" is written; none: the application's settings.
    UserDefaults* defaults = nullptr;
    Announcer* announcer = nullptr;
    const MotionPreference* motion = nullptr;
    // The clock of the poll's waits; none: the system's continuous clock.
    std::shared_ptr<const ContinuousClock> clock;
    // Seconds between two ticks of the poll.
    double pollInterval = 1.0;
};

// Owns the first-run welcome window: builds it around the welcome view (starting on the
// introduction only while the helper is not registered), fits and centres it, keeps the
// helper's registration and state fresh with a poll while it is open, and records that the
// welcome was completed. Made once by the application and kept for its life.
class WelcomeWindowController final : public QObject {
    Q_OBJECT

public:
    // The user default, a Boolean, that says the user finished the welcome with a working
    // helper.
    static inline const QString welcomeCompletedKey = QStringLiteral("WelcomeCompleted");

    // `setup` and `conditioning` must outlive the controller.
    WelcomeWindowController(AppSetup& setup, ConditioningController& conditioning,
                            WelcomeWindowServices services = {}, QObject* parent = nullptr);
    ~WelcomeWindowController() override;

    WelcomeWindow* window() const { return m_window; }
    WelcomeView* view() const { return m_view; }

    // Fits the window to its content and centres it on the available area of the primary
    // screen (else the window's screen, else the first screen; without any, it stays put).
    void centerOnScreen();
    // Starts the poll, replacing a running one: at once and then every interval, the
    // registrations are read again; while the helper is enabled but its state unknown, every
    // other tick also asks the helper for its state and waits for the answer before the next
    // wait begins, so ticks never overlap.
    void startPolling();
    bool isPolling() const { return m_pollIsRunning; }
    // The view's "Get Started" and "Set Up Later": records the welcome as completed when the
    // helper is enabled and has reported a state, then closes the window.
    void finish();

private:
    // The window is closing: the poll stops.
    void windowWillClose();
    void fitToContent();
    QCoro::Task<> pollTick(std::uint64_t generation);

    AppSetup& m_setup;
    ConditioningController& m_conditioning;
    std::unique_ptr<UserDefaults> m_ownDefaults;
    UserDefaults& m_defaults;
    std::shared_ptr<const ContinuousClock> m_clock;
    double m_pollInterval;
    std::unique_ptr<ContinuousTimer> m_pollTimer;
    // Every start and stop of the poll takes a new generation; a tick of an older one ends.
    std::uint64_t m_pollGeneration = 0;
    bool m_pollIsRunning = false;
    int m_tick = 0;

    WelcomeWindow* m_window;
    WelcomeView* m_view;
};

} // namespace nimbrel
