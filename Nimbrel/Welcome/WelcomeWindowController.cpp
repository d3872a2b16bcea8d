/*
 * Puts the welcome view in a fixed-size window and runs a poll that ends when the window closes.
 * `startPolling` runs the first tick directly; a tick rereads the setup, may ask the helper for
 * its state, then starts the timer whose timeout runs the next one. Starting, closing and
 * destruction all raise a shared generation number, and a tick that finds its own number outdated
 * ends without starting the timer. Closing from the view or from the title bar goes through
 * `closeEvent`, whose signal stops the poll.
 */
#include "Nimbrel/Welcome/WelcomeWindowController.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/SystemSettingsOpener.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/SettingsUserDefaults.h"
#include "NimbrelCore/Support/Localized.h"
#include "Platform/BootTimeTimer.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace nimbrel {

// ---- the window

WelcomeWindow::WelcomeWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    // Closing hides the window; a tray application goes on without it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
    Q_EMIT willClose();
    event->accept();
}

// ---- the controller

WelcomeWindowController::WelcomeWindowController(AppSetup& setup,
                                                 ConditioningController& conditioning,
                                                 WelcomeWindowServices services, QObject* parent)
    : QObject(parent), m_setup(setup), m_conditioning(conditioning),
      m_ownDefaults(services.defaults ? nullptr : std::make_unique<SettingsUserDefaults>()),
      m_defaults(services.defaults ? *services.defaults : *m_ownDefaults),
      m_clock(services.clock ? services.clock : std::make_shared<BootTimeClock>()),
      m_pollInterval(services.pollInterval), m_pollTimer(m_clock->makeTimer()),
      m_window(new WelcomeWindow) {
    m_window->setWindowTitle(localized("Welcome to Nimbrel"));

    // The introduction comes first only for a helper that was never registered.
    const WelcomePage firstPage = m_setup.helperState() == HelperInstallState::notRegistered
                                      ? WelcomePage::welcome
                                      : WelcomePage::setup;
    // The view keeps this callback, so it holds a guarded pointer that turns null once the
    // controller is destroyed.
    QPointer<WelcomeWindowController> weak(this);
    m_view = new WelcomeView(
        m_setup, m_conditioning,
        [weak] {
            if (weak)
                weak->finish();
        },
        firstPage,
        WelcomeViewServices{services.announcer ? *services.announcer : Announcer::system(),
                            services.motion ? *services.motion : MotionPreference::system()},
        m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    connect(m_view, &WelcomeView::preferredSizeChanged, this,
            &WelcomeWindowController::fitToContent);
    connect(m_window, &WelcomeWindow::willClose, this, &WelcomeWindowController::windowWillClose);
    connect(m_pollTimer.get(), &ContinuousTimer::timeout, this, [this] {
        // Runs on by itself; it checks that the controller is still there after each wait.
        (void)pollTick(m_pollGeneration);
    });
    fitToContent();
}

WelcomeWindowController::~WelcomeWindowController() {
    ++m_pollGeneration;
    // The window has no parent, so it is deleted here; the view goes with it as its child.
    delete m_window;
}

void WelcomeWindowController::fitToContent() {
    m_window->setFixedSize(m_view->sizeHint());
}

void WelcomeWindowController::centerOnScreen() {
    // Fitted first, so that the frame measured below has the final size.
    fitToContent();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        screen = m_window->screen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    // Halves round away from zero.
    const double x = available.x() + available.width() / 2.0 - frame.width() / 2.0;
    // With an available area from y = 25, 1055 high, and a frame 640 high: 25 + 527.5 - 320 =
    // 232.5, which rounds to 233.
    const double y = available.y() + available.height() / 2.0 - frame.height() / 2.0;
    m_window->move(int(std::round(x)), int(std::round(y)));
}

void WelcomeWindowController::startPolling() {
    const std::uint64_t generation = ++m_pollGeneration;
    m_pollTimer->stop();
    m_pollIsRunning = true;
    // Zero is even, so the first tick may already ask the helper.
    m_tick = 0;
    (void)pollTick(generation);
}

QCoro::Task<> WelcomeWindowController::pollTick(std::uint64_t generation) {
    if (generation != m_pollGeneration)
        co_return;
    // The coroutine can outlive the controller while it waits, so this is taken before anything
    // that could destroy it.
    const QPointer<WelcomeWindowController> self(this);
    m_setup.refresh();
    // A call-back of the refresh may have ended the poll or the controller.
    if (!self || generation != m_pollGeneration)
        co_return;
    if (m_setup.helperState() == HelperInstallState::enabled &&
        !m_conditioning.engineState().has_value() && m_tick % 2 == 0) {
        co_await m_conditioning.refresh();
        // `self` is tested first because the generation is a member and cannot be read once the
        // controller is gone.
        if (!self || generation != m_pollGeneration)
            co_return;
    }
    // Counts ticks without a request too: ticks 0, 2 and 4 may ask the helper, 1 and 3 only reread
    // the setup.
    ++m_tick;
    // The next wait begins only now, after the awaited request.
    m_pollTimer->start(m_pollInterval);
}

void WelcomeWindowController::windowWillClose() {
    // Stopping the timer is not enough: a tick suspended in its request would start it again on
    // resuming.
    ++m_pollGeneration;
    m_pollTimer->stop();
    m_pollIsRunning = false;
}

void WelcomeWindowController::finish() {
    if (m_setup.helperState() == HelperInstallState::enabled &&
        m_conditioning.engineState().has_value())
        m_defaults.setValue(welcomeCompletedKey, true);
    // Closes in either case; without a ready helper the stored value is left as it was.
    m_window->close();
}

} // namespace nimbrel
