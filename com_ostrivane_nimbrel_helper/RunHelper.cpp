#include "com_ostrivane_nimbrel_helper/RunHelper.h"

#include "NimbrelCore/Engine/DummynetEngine.h"
#include "NimbrelCore/Engine/FileTokenStore.h"
#include "NimbrelCore/Engine/SystemCommandRunner.h"
#include "NimbrelCore/Profiles/Log.h"
#include "Platform/FileWatch.h"
#include "Platform/ServiceWatchdog.h"
#include "Platform/SocketActivation.h"
#include "Platform/StopSignals.h"
#include "Platform/XpcListener.h"
#include "com_ostrivane_nimbrel_helper/HelperService.h"
#include "com_ostrivane_nimbrel_helper/PrimaryInterfaceMonitor.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include <unistd.h>

namespace nimbrel {

namespace {

using Request = DummynetEngine::Request;

// The long-lived objects of the process, in the order they are made.
struct HelperProcess {
    std::unique_ptr<PrimaryInterfaceMonitor> monitor;
    std::optional<QString> initialInterface;
    std::shared_ptr<DummynetEngine> engine;
    std::shared_ptr<HelperService> service;
    std::unique_ptr<XpcListener> listener;
    std::unique_ptr<FileWatch> executableWatch;
    std::unique_ptr<ServiceWatchdog> watchdog;
    QPointer<QEventLoop> loop;
};

// The path the kernel reports for this process's executable; empty when it cannot be read.
QString ownExecutablePath() {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return QString();
    target.truncate(length);
    return QFile::decodeName(target);
}

QCoro::Task<> followInterface(std::shared_ptr<DummynetEngine> engine, std::optional<QString> name) {
    co_await engine->primaryInterfaceChanged(std::move(name));
}

PrimaryInterfaceMonitor::Handler interfaceChangeHandler(std::shared_ptr<DummynetEngine> engine,
                                                        std::shared_ptr<HelperService> service) {
    // Each report gets its own task; the engine orders what they queue.
    return [engine, service](const std::optional<QString>& name) {
        if (!service->isLeaving())
            static_cast<void>(followInterface(engine, name));
    };
}

QCoro::Task<> disableAndExit(std::shared_ptr<DummynetEngine> engine, QPointer<QEventLoop> loop) {
    // A removal no later request can overtake: the process must not end with rules loaded.
    co_await engine->disableBeforeExit();
    if (loop)
        loop->exit(0);
}

void executableReplaced(HelperProcess& process) {
    process.executableWatch->cancel();
    Log::app().notice(
        QStringLiteral("Helper executable was replaced; exiting so the new version can start"));
    if (process.service->isLeaving())
        return; // a stop signal came first; its removal ends the process
    process.service->beginLeaving();
    static_cast<void>(disableAndExit(process.engine, process.loop));
}

// A service manager's stop, shutdown, `kill` or Ctrl-C: the same removal as for a replaced
// executable, so that no rules or pipes outlive the helper. A second signal ends the process
// at once (StopSignals).
void stopRequested(HelperProcess& process, int signalNumber) {
    Log::app().notice(QStringLiteral("Helper received %1; removing conditioning before exiting")
                          .arg(StopSignals::name(signalNumber)));
    if (process.executableWatch)
        process.executableWatch->cancel();
    if (process.service->isLeaving())
        return; // the removal before exit is queued already
    process.service->beginLeaving();
    static_cast<void>(disableAndExit(process.engine, process.loop));
}

QCoro::Task<> startUp(std::shared_ptr<HelperProcess> process) {
    // Whatever an earlier helper process left goes first; no request is accepted before.
    const EngineStatus recovered = co_await process->engine->submit(Request::recover());
    if (!process->listener)
        co_return; // the helper has ended meanwhile
    if (const auto* unconfirmed = recovered.state.as<EngineState::Indeterminate>()) {
        Log::recovery().fault(QStringLiteral("Startup cleanup could not be confirmed: ") +
                              unconfirmed->error.description());
    }

    const PrimaryInterfaceMonitor::Handler handler =
        interfaceChangeHandler(process->engine, process->service);
    process->monitor->start(handler);
    // The baseline is taken only now; a change since the engine was made would otherwise never
    // reach it.
    if (const auto& baseline = process->monitor->lastReported();
        baseline && *baseline != process->initialInterface)
        handler(*baseline);

    if (const auto resumed = process->listener->resume(); !resumed) {
        Log::xpc().fault(resumed.error().description(process->listener->socketPath()));
        // A helper that cannot serve ends, so that the service manager sees a failed start
        // instead of waiting for a readiness that never comes.
        if (process->loop)
            process->loop->exit(1);
        co_return;
    }
    Log::app().notice(QStringLiteral("Helper ready"));
    // From now on the event loop tells the service manager that it still turns.
    if (const auto notified = process->watchdog->start(); !notified)
        Log::app().error(QStringLiteral("Couldn't tell the service manager that the helper is "
                                        "ready: %1")
                             .arg(notified.error()));
}

// Listens on the socket the service manager passed, or else on a socket of our own; nothing is
// accepted yet.
std::expected<void, XpcListenerError> listen(XpcListener& listener) {
    if (const auto passed = SocketActivation::takePassedSocket())
        return listener.adoptListeningSocket(*passed);
    return listener.listen();
}

} // namespace

int runHelper(HelperConfig config) {
    Log::app().notice(QStringLiteral("Helper starting, build ") +
                      HelperService::runningIdentity().description());

    auto process = std::make_shared<HelperProcess>();
    const PrimaryInterfaceMonitor::StoreFactory makeStore =
        config.makeDynamicStore ? config.makeDynamicStore
                                : &PrimaryInterfaceMonitor::makeSystemStore;
    process->monitor = std::make_unique<PrimaryInterfaceMonitor>(makeStore);

    auto runner = std::make_unique<SystemCommandRunner>(QSet<QString>{config.pfctl, config.dnctl});
    auto tokenStore = std::make_unique<FileTokenStore>(config.tokenPath);
    process->initialInterface = PrimaryInterfaceMonitor::primaryInterface(makeStore().get());
    process->engine = std::make_shared<DummynetEngine>(
        std::move(runner), std::move(tokenStore), process->initialInterface,
        DummynetEngine::Options{
            .pfctl = config.pfctl, .dnctl = config.dnctl, .timeLimitUnit = config.timeLimitUnit});

    process->service = std::make_shared<HelperService>(process->engine);

    // Listening starts before recovery, so that an application that connects meanwhile waits
    // in the backlog; and when another helper already serves here, this one leaves before it
    // touches that helper's conditioning.
    std::shared_ptr<const XpcPeerCheck> peerCheck =
        config.peerCheck ? config.peerCheck
                         : std::make_shared<XpcApplicationPeerCheck>(config.applicationExecutable);
    process->listener = std::make_unique<XpcListener>(config.socketPath, std::move(peerCheck));
    process->listener->setDelegate(process->service.get());
    if (const auto listening = listen(*process->listener); !listening) {
        Log::xpc().fault(listening.error().description(config.socketPath));
        return 1;
    }

    QEventLoop loop;
    process->loop = &loop;
    process->watchdog = std::make_unique<ServiceWatchdog>();
    const QString executablePath =
        config.executablePath.isEmpty() ? ownExecutablePath() : config.executablePath;
    if (!executablePath.isEmpty())
        process->executableWatch = FileWatch::create(executablePath);
    if (process->executableWatch) {
        QObject::connect(process->executableWatch.get(), &FileWatch::changed,
                         process->executableWatch.get(),
                         [raw = process.get()] { executableReplaced(*raw); });
    }

    StopSignals stopSignals;
    QObject::connect(
        &stopSignals, &StopSignals::received, &stopSignals,
        [raw = process.get()](int signalNumber) { stopRequested(*raw, signalNumber); });

    static_cast<void>(startUp(process));
    const int status = loop.exec();
    // The socket file goes with the listener (unless a service manager made it): nothing is
    // left that a client could take for a running helper.
    process->listener.reset();
    return status;
}

} // namespace nimbrel
