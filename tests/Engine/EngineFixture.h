#pragma once

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Engine/DummynetEngine.h"
#include "Platform/Log.h"
#include "tests/Engine/InMemoryTokenStore.h"
#include "tests/Engine/ScriptedCommandRunner.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

namespace nimbrel {
// Lets GoogleTest print replies and errors in their JSON form.
void PrintTo(const EngineStatus& status, std::ostream* out);
void PrintTo(const EngineError& error, std::ostream* out);
} // namespace nimbrel

namespace nimbrel::test {

// A reply that may still be on its way: the engine's task runs on while the test goes on.
class PendingReply {
public:
    explicit PendingReply(QCoro::Task<EngineStatus> task);

    bool ready() const { return m_value->has_value(); }
    // The reply; fails the test when it has not come yet.
    EngineStatus get() const;

private:
    std::shared_ptr<std::optional<EngineStatus>> m_value =
        std::make_shared<std::optional<EngineStatus>>();
    QCoro::Task<> m_task;
};

// The reply of a task that runs real processes: the event loop runs until it comes.
EngineStatus waitForReply(QCoro::Task<EngineStatus> task);

// An engine with a scripted runner, an in-memory token store, a continuous clock moved by hand
// and a fixed wall clock; everything it logs is captured.
class EngineFixture : public ::testing::Test {
protected:
    void makeEngine(std::optional<std::uint64_t> token = std::nullopt,
                    std::optional<QString> interface = QStringLiteral("eth0"),
                    double timeLimitUnit = 1);

    ScriptedCommandRunner& runner() { return *m_runner; }
    InMemoryTokenStore& tokens() { return *m_tokens; }
    DummynetEngine& engine() { return *m_engine; }

    // The reply of a task that the scripted runner completes without waiting.
    static EngineStatus finished(QCoro::Task<EngineStatus> task);
    EngineStatus submit(DummynetEngine::Request request) {
        return finished(engine().submit(std::move(request)));
    }

    // Moves the continuous clock and delivers what its timers posted.
    void advance(double seconds);

    ManualContinuousClock continuousClock;
    FixedClock clock{Date{700'000'000}};
    LogCapture log;

private:
    ScriptedCommandRunner* m_runner = nullptr;
    InMemoryTokenStore* m_tokens = nullptr;
    std::unique_ptr<DummynetEngine> m_engine;
};

// A configuration on the whole of the traffic: upload 1 Mbit/s, 100 ms, 1 % loss; download
// unlimited; local traffic not conditioned.
ConditioningConfiguration plainConfiguration(std::optional<std::int64_t> timeLimitSeconds = {});
// IPv4 only, to 10.1.0.0/16 and 192.168.5.20, ports 8000 to 8100, both transports.
ConditioningConfiguration networkConfiguration(std::optional<std::int64_t> timeLimitSeconds = {});
// Bandwidth only, which every kernel can shape (delay and loss need netem): upload 1 Mbit/s,
// download unlimited, everything but local traffic.
ConditioningConfiguration bandwidthConfiguration(std::optional<std::int64_t> timeLimitSeconds = {});
// networkConfiguration() without delay and loss: 10 Mbit/s up, 2 Mbit/s down.
ConditioningConfiguration bandwidthNetworkConfiguration();
// Fails validation with outOfRange("time limit").
ConditioningConfiguration invalidConfiguration();

// What pfctl lists for the rules of plainConfiguration() and networkConfiguration() on
// `interface`, and the destination table of the latter.
QString plainListing(const QString& interface = QStringLiteral("eth0"));
QString networkListing(const QString& interface = QStringLiteral("eth0"));
QString networkTable();
// The rule text that plainConfiguration() loads on eth0.
QByteArray plainRules();

// Responses and transcript lines of the usual steps, in the order the engine runs them.
void scriptEnable(ScriptedCommandRunner& runner, std::uint64_t token);
void scriptPipes(ScriptedCommandRunner& runner);
// A teardown that confirms everything; `release` when a token is stored.
void scriptTeardown(ScriptedCommandRunner& runner, bool release);
// A whole apply of plainConfiguration() with no token stored.
void scriptPlainApply(ScriptedCommandRunner& runner, std::uint64_t token,
                      const QString& interface = QStringLiteral("eth0"));

extern const QString enableLine;
extern const QString showInfoLine;
extern const QString loadLine;
extern const QString showRulesLine;
extern const QString showTableLine;
QStringList plainPipeLines();
QStringList teardownLines(std::optional<std::uint64_t> releasedToken);

} // namespace nimbrel::test
