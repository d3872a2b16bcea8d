// Times apply and disable through the conditioning engine with the real command runner and the
// given pfctl and dnctl: the whole cost a user waits for when turning a profile on and off.
//
//     nimbrel_traffic_bench <pfctl> <dnctl> <interface> <cycles>
//
// It conditions <interface> for real: bench/traffic/run starts it inside a network namespace of
// its own. Prints the mean milliseconds of one apply plus disable.

#include "NimbrelCore/Engine/DummynetEngine.h"
#include "NimbrelCore/Engine/FileTokenStore.h"
#include "NimbrelCore/Engine/SystemCommandRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace nimbrel;

namespace {

// A bandwidth-only profile (every kernel can shape it): 15 Mbit/s up, 30 Mbit/s down,
// everything but local traffic.
ConditioningConfiguration configuration() {
    return ConditioningConfiguration(
        QUuid(QStringLiteral("0b0b0b0b-0000-4000-8000-000000000001")),
        ConditioningConfiguration::Direction(30'000'000, 0, 0),
        ConditioningConfiguration::Direction(15'000'000, 0, 0), false, TrafficScope::ipv4AndIPv6,
        ConditioningConfiguration::Destinations::everything(), std::nullopt);
}

QCoro::Task<> collect(QCoro::Task<EngineStatus> task, std::optional<EngineStatus>* reply) {
    *reply = co_await std::move(task);
}

// The engine's reply, with the event loop running until it comes.
EngineStatus wait(QCoro::Task<EngineStatus> task) {
    std::optional<EngineStatus> reply;
    QCoro::waitFor(collect(std::move(task), &reply));
    return *reply;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int cycles = arguments.size() == 5 ? arguments[4].toInt() : 0;
    if (cycles <= 0) {
        std::fputs("usage: nimbrel_traffic_bench <pfctl> <dnctl> <interface> <cycles>\n", stderr);
        return 2;
    }
    QTemporaryDir directory;
    DummynetEngine engine(
        std::make_unique<SystemCommandRunner>(QSet<QString>{arguments[1], arguments[2]}),
        std::make_unique<FileTokenStore>(directory.path() + QStringLiteral("/pf.token")),
        arguments[3], DummynetEngine::Options{.pfctl = arguments[1], .dnctl = arguments[2]});

    QElapsedTimer timer;
    timer.start();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const EngineStatus applied =
            wait(engine.submit(DummynetEngine::Request::apply(configuration())));
        const EngineStatus disabled = wait(engine.submit(DummynetEngine::Request::disable()));
        if (!applied.state.as<EngineState::Active>() || disabled.state != EngineState::off()) {
            std::fprintf(stderr, "cycle %d failed: %s / %s\n", cycle,
                         applied.error ? qPrintable(applied.error->description()) : "",
                         disabled.error ? qPrintable(disabled.error->description()) : "");
            return 1;
        }
    }
    std::printf("%.2f\n", static_cast<double>(timer.nsecsElapsed()) / 1e6 / cycles);
    return 0;
}
