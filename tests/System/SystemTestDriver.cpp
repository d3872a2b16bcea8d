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
//
// PREFIX is where the package installed Nimbrel (/usr). The helper serves only the installed
// application, so the system test runs this program in the application's place.

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/HelperMaintenance.h"
#include "Nimbrel/Shell/HelperRequests.h"
#include "Nimbrel/Welcome/WelcomeView.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/HelperClient.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "Platform/BootTimeTimer.h"
#include "Platform/Desktop/SystemdServiceManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTextStream>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>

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

// The application's pieces over this system's services, as the application makes them.
class Application {
public:
    explicit Application(const QString& prefix)
        : m_prefix(prefix), m_client(std::make_unique<HelperClient>(
                                std::chrono::milliseconds(3000),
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
        std::fputs("usage: nimbrel_system_test_driver PREFIX status|install|apply|repair\n",
                   stderr);
        return 2;
    }
    Application app(arguments[1]);
    const QString command = arguments[2];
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
