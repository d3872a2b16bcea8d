// Drives the application's set-up classes against the system's real systemd, polkit and
// installed helper, one command at a time, and prints what they show:
//
//   nimbrel_system_test_driver PREFIX status    the helper's registration and conditioning
//   nimbrel_system_test_driver PREFIX install   the welcome window's "Install Helper", once a
//                                               line arrives on standard input
//   nimbrel_system_test_driver PREFIX apply     turns a bandwidth-only profile on, and off
//                                               again once a line arrives on standard input
//   nimbrel_system_test_driver PREFIX repair    the health check, repairing a silent helper,
//                                               once a line arrives on standard input
//   nimbrel_system_test_driver PREFIX check-updates    "Check for Updates…" through the
//                                               system's PackageKit, once a line arrives on
//                                               standard input; an offered update is declined
//   nimbrel_system_test_driver PREFIX install-update   the same, and "Install Update" pressed
//                                               on the offer
//   nimbrel_system_test_driver PREFIX cancel-check     the same check, and its Cancel pressed
//                                               once a second line arrives; once the check
//                                               ended, stays connected to the system bus
//                                               until another line arrives (at most a minute)
//
// PREFIX is where the package installed Nimbrel (/usr). The helper serves only the installed
// application, so the system test runs this program in the application's place.

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/HelperMaintenance.h"
#include "Nimbrel/Shell/HelperRequests.h"
#include "Nimbrel/Shell/Updater.h"
#include "Nimbrel/Welcome/WelcomeView.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/HelperClient.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "Platform/BootTimeTimer.h"
#include "Platform/Desktop/ServiceManagement/SystemdServiceManager.h"
#include "Platform/Desktop/Updater/UpdaterPackageKit.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

namespace nimbrel {
namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QString stateWord(HelperInstallState state) {
    switch (state) {
    case HelperInstallState::notRegistered:
        return QStringLiteral("not registered");
    case HelperInstallState::requiresApproval:
        return QStringLiteral("requires approval");
    case HelperInstallState::enabled:
        return QStringLiteral("enabled");
    case HelperInstallState::notFound:
        return QStringLiteral("not found");
    }
    return QStringLiteral("?");
}

QString conditioningWord(const ConditioningController& conditioning) {
    const std::optional<EngineState>& state = conditioning.engineState();
    if (!state)
        return QStringLiteral("unknown");
    if (state->as<EngineState::Off>())
        return QStringLiteral("off");
    if (const auto* active = state->as<EngineState::Active>())
        return QStringLiteral("active on ") + active->interface;
    if (state->as<EngineState::WaitingForNetwork>())
        return QStringLiteral("waiting for network");
    return QStringLiteral("indeterminate");
}

// Settings that last as long as the run.
class RunDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QVariant& value) override {
        m_values.insert(key, value);
    }
    void remove(const QString& key) override { m_values.remove(key); }

private:
    QMap<QString, QVariant> m_values;
};

// The updater's alerts, printed with their icon; the offer of an update is answered as the
// command says. `ended` is called once nothing more will follow.
class PrintingAlerts final : public Alerts {
public:
    PrintingAlerts(bool installs, std::function<void()> ended)
        : m_installs(installs), m_ended(std::move(ended)) {}

    void presentSheet(QWidget*, const Alert& alert, AlertCompletion completion) override {
        out() << "alert (" << (alert.style == Alert::Style::information ? "information" : "warning")
              << "): " << alert.messageText << " | " << alert.informativeText << Qt::endl;
        const bool offer = !alert.buttons.empty() &&
                           alert.buttons.front().title == QLatin1String("Install Update");
        if (offer && m_installs) {
            // Answered once the alert has been "shown", as a click would come.
            QTimer::singleShot(0, [completion] { completion(0); });
            return;
        }
        if (offer)
            completion(1);
        m_ended();
    }

private:
    bool m_installs;
    std::function<void()> m_ended;
};

// Prints what the progress window shows. One that cancels presses the check's Cancel once a
// line arrives on standard input: the test says when, once the check is held up where it wants
// it, however long that took on the machine.
class PrintingProgress final : public UpdaterProgress {
public:
    explicit PrintingProgress(bool cancels) {
        if (!cancels)
            return;
        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_input.get(), &QSocketNotifier::activated, m_input.get(), [this] {
            m_input->setEnabled(false);
            // The line is taken whole, so that a later one is news to whoever reads next.
            char line[256];
            [[maybe_unused]] const ssize_t taken = ::read(STDIN_FILENO, line, sizeof line);
            m_cancelAsked = true;
            pressCancel();
        });
    }

    void show(const QString& text, std::function<void()> cancel) override {
        out() << "progress: " << text << (cancel ? " [Cancel]" : "") << Qt::endl;
        m_cancel = std::move(cancel);
        pressCancel();
    }
    void hide() override {
        m_cancel = {};
        out() << "progress: none" << Qt::endl;
    }

    // Started when Cancel is pressed.
    QElapsedTimer sinceCancel;

private:
    void pressCancel() {
        if (!m_cancelAsked || !m_cancel)
            return;
        m_cancelAsked = false;
        const std::function<void()> cancel = std::exchange(m_cancel, {});
        out() << "cancel pressed" << Qt::endl;
        sinceCancel.start();
        cancel();
    }

    std::unique_ptr<QSocketNotifier> m_input;
    std::function<void()> m_cancel;
    bool m_cancelAsked = false;
};

enum class UpdatesCommand { check, install, cancelCheck };

// Stays connected to the system bus until a line arrives on standard input, at most a minute.
// PackageKit also cancels the transactions of a client that goes away: while this process
// stays, only the application's own Cancel can have stopped them.
void holdConnection() {
    out() << "holding the connection" << Qt::endl;
    QEventLoop hold;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &hold, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::minutes(1), &hold, &QEventLoop::quit);
    hold.exec();
    out() << "released" << Qt::endl;
}

// "Check for Updates…" as the application runs it, over this system's PackageKit.
void updates(UpdatesCommand command) {
    out() << "ready" << Qt::endl;
    QTextStream(stdin).readLine();
    QEventLoop loop;
    PrintingAlerts alerts(command == UpdatesCommand::install, [&loop] { loop.quit(); });
    auto defaults = std::make_shared<RunDefaults>();
    // Only the check asked for runs.
    defaults->setValue(Updater::automaticChecksKey, false);
    const bool cancels = command == UpdatesCommand::cancelCheck;
    const auto progress = std::make_shared<PrintingProgress>(cancels);
    Updater updater(defaults, std::make_unique<UpdaterPackageKit>(), alerts, progress);
    QObject::connect(&updater, &AppUpdates::installingUpdateChanged, &loop, [&] {
        // The application quits now and its new version starts (relaunch requested).
        out() << "installing update: " << (updater.isInstallingUpdate() ? "yes" : "no") << Qt::endl;
        loop.quit();
    });
    // A cancelled check says nothing: it is over once the updater is no longer busy.
    QTimer idle;
    bool ended = false;
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        if (!updater.isBusy()) {
            idle.stop();
            out() << "check ended" << Qt::endl;
            if (progress->sinceCancel.isValid())
                out() << "ended after the Cancel: " << progress->sinceCancel.elapsed() << " ms"
                      << Qt::endl;
            ended = true;
            loop.quit();
        }
    });
    if (cancels)
        idle.start(std::chrono::milliseconds(20));
    QTimer::singleShot(std::chrono::minutes(5), &loop, [&loop] {
        out() << "timed out" << Qt::endl;
        loop.quit();
    });
    updater.checkForUpdates();
    loop.exec();
    if (cancels && ended)
        holdConnection();
}

// The application's pieces over this system's services, as the application makes them.
class Application {
public:
    explicit Application(const QString& prefix)
        : m_prefix(prefix), m_client(std::make_unique<HelperClient>(
                                HelperClient::applicationTimeout,
                                [this] { (void)m_conditioning.helperDisconnected(); })),
          m_requests(std::move(m_client)),
          m_services(QDBusConnection::systemBus(), installation(),
                     XdgAutostart(QStringLiteral("x.desktop"), prefix + "/bin/nimbrel")),
          m_setup(m_services) {
        m_conditioning.setReconnectDelay(1.0);
    }

    SystemdServiceManager::Installation installation() const {
        SystemdServiceManager::Installation units;
        const QString folder = m_prefix + QStringLiteral("/lib/systemd/system/");
        units.socketUnitPath = folder + QStringLiteral("com.ostrivane.nimbrel.helper.socket");
        units.serviceUnitPath = folder + QStringLiteral("com.ostrivane.nimbrel.helper.service");
        units.helperSocketPath = HelperIdentity::helperSocketPath;
        return units;
    }

    // The registration as systemd states it, once it has answered.
    QCoro::Task<> readRegistration() {
        co_await m_services.updateDaemonStatus();
        m_setup.refresh();
        out() << "helper: " << stateWord(m_setup.helperState()) << Qt::endl;
    }

    QCoro::Task<> status() {
        co_await readRegistration();
        co_await m_conditioning.refresh();
        out() << "conditioning: " << conditioningWord(m_conditioning) << Qt::endl;
    }

    QCoro::Task<> install() {
        co_await readRegistration();
        // The test gets ready to answer for this process, then says go.
        out() << "ready" << Qt::endl;
        QTextStream(stdin).readLine();
        QStringList states;
        QObject::connect(&m_setup, &AppSetup::helperStateChanged, &m_setup,
                         [&] { states.append(stateWord(m_setup.helperState())); });
        WelcomeView view(
            m_setup, m_conditioning, [] {}, WelcomePage::setup,
            WelcomeViewServices{Announcer::system(), MotionPreference::system()});
        co_await view.install();
        out() << "states: " << states.join(QStringLiteral(", ")) << Qt::endl;
        out() << "helper: " << stateWord(m_setup.helperState()) << Qt::endl;
        if (view.installError())
            out() << "install error: " << *view.installError() << Qt::endl;
    }

    QCoro::Task<> apply() {
        co_await readRegistration();
        Profile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("System test");
        profile.downlink.bandwidth = Bandwidth{2, BandwidthUnit::mbps};
        profile.uplink.bandwidth = Bandwidth{1, BandwidthUnit::mbps};
        co_await m_conditioning.activate(profile, std::nullopt);
        out() << "conditioning: " << conditioningWord(m_conditioning) << Qt::endl;
        // The helper keeps conditioning only while the application is connected: the test
        // looks at the kernel meanwhile, then says go.
        out() << "ready" << Qt::endl;
        QTextStream(stdin).readLine();
        co_await m_conditioning.deactivate();
        out() << "conditioning: " << conditioningWord(m_conditioning) << Qt::endl;
    }

    QCoro::Task<> repair() {
        co_await readRegistration();
        // The test gets ready to answer for this process, then says go.
        out() << "ready" << Qt::endl;
        QTextStream(stdin).readLine();
        HelperMaintenance maintenance(
            HelperBuildIdentity::embeddedHelper(m_prefix), m_requests, m_setup, m_conditioning,
            [] { out() << "welcome window opened" << Qt::endl; },
            std::make_shared<BootTimeClock>());
        m_setup.setOnHelperEnabled([] {});
        co_await m_conditioning.refresh();
        co_await maintenance.checkHealth();
        out() << "repair attempted: " << (maintenance.hasAttemptedRepair() ? "yes" : "no")
              << Qt::endl;
        out() << "running helper: "
              << (maintenance.runningIdentity() ? maintenance.runningIdentity()->description()
                                                : QStringLiteral("unknown"))
              << Qt::endl;
        out() << "conditioning: " << conditioningWord(m_conditioning) << Qt::endl;
    }

private:
    QString m_prefix;
    std::unique_ptr<HelperClient> m_client;
    HelperClientRequests m_requests;
    ConditioningController m_conditioning{m_requests};
    SystemdServiceManager m_services;
    AppSetup m_setup;
};

} // namespace
} // namespace nimbrel

int main(int argc, char** argv) {
    using namespace nimbrel;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: nimbrel_system_test_driver PREFIX "
                   "status|install|apply|repair|check-updates|install-update|cancel-check\n",
                   stderr);
        return 2;
    }
    const QString command = arguments[2];
    const std::map<QString, UpdatesCommand> updatesCommands{
        {QStringLiteral("check-updates"), UpdatesCommand::check},
        {QStringLiteral("install-update"), UpdatesCommand::install},
        {QStringLiteral("cancel-check"), UpdatesCommand::cancelCheck}};
    if (const auto found = updatesCommands.find(command); found != updatesCommands.end()) {
        updates(found->second);
        return 0;
    }
    Application app(arguments[1]);
    if (command == QLatin1String("status"))
        QCoro::waitFor(app.status());
    else if (command == QLatin1String("install"))
        QCoro::waitFor(app.install());
    else if (command == QLatin1String("apply"))
        QCoro::waitFor(app.apply());
    else if (command == QLatin1String("repair"))
        QCoro::waitFor(app.repair());
    else {
        std::fputs("unknown command\n", stderr);
        return 2;
    }
    return 0;
}
