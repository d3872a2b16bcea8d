#pragma once

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Conditioning/EngineError.h"
#include "NimbrelCore/Conditioning/EngineState.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "NimbrelCore/Engine/CommandResult.h"
#include "NimbrelCore/Engine/CommandRunning.h"
#include "NimbrelCore/Engine/TokenStoring.h"
#include "NimbrelCore/Support/Clock.h"
#include "NimbrelCore/Support/Date.h"
#include "Platform/ContinuousTimer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

namespace nimbrel {

// What the helper's start-up and tests may choose for an engine; the defaults are the system's.
struct DummynetEngineOptions {
    // The packet-filter and shaper tools: the installed programs unless a test runs copies.
    QString pfctl = DummynetResources::pfctl.toString();
    QString dnctl = DummynetResources::dnctl.toString();
    // The clock the time limit counts on, one that goes on counting while the machine sleeps;
    // none: the boot-time clock. Only a timer made from it is kept.
    const ContinuousClock* continuousClock = nullptr;
    // Gives the end date of a time limit; must outlive the engine.
    const Clock* clock = &SystemClock::shared();
    // Length in seconds of one unit of a configuration's time limit. Tests shorten it.
    double timeLimitUnit = 1;
};

// Turns a conditioning configuration into the two dummynet pipes and the rules of the one pf
// anchor, reads back what pf holds to verify it, keeps pf enabled through an enable reference of
// its own, and removes all of it again, confirming the removal.
//
// Requests run strictly one after another on the Qt event loop, in the order they were queued.
// A request that a newer one has overtaken before its turn came does nothing and replies with
// the current status. Every change is one run of pfctl or dnctl through the runner; while a tool
// runs, status() reports the state from before the running operation.
//
// The helper keeps one engine for the life of the process: destroy an engine only when no
// operation is queued or running.
class DummynetEngine {
public:
    // What callers queue with submit().
    class Request {
    public:
        // Condition traffic as the configuration says.
        struct Apply {
            ConditioningConfiguration configuration;
            friend bool operator==(const Apply&, const Apply&) = default;
        };
        // Remove all conditioning.
        struct Disable {
            friend bool operator==(const Disable&, const Disable&) = default;
        };
        // Remove whatever a previous helper process left behind; never overtaken.
        struct Recover {
            friend bool operator==(const Recover&, const Recover&) = default;
        };
        // Apply the current configuration again on the current primary interface.
        struct Reconcile {
            friend bool operator==(const Reconcile&, const Reconcile&) = default;
        };
        using Case = std::variant<Apply, Disable, Recover, Reconcile>;

        Request(Case value) : m_case(std::move(value)) {}
        static Request apply(ConditioningConfiguration configuration) {
            return Case(Apply{std::move(configuration)});
        }
        static Request disable() { return Case(Disable{}); }
        static Request recover() { return Case(Recover{}); }
        static Request reconcile() { return Case(Reconcile{}); }

        const Case& value() const { return m_case; }
        template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

        friend bool operator==(const Request&, const Request&) = default;

    private:
        Case m_case;
    };

    using Options = DummynetEngineOptions;

    // Runs nothing.
    DummynetEngine(std::unique_ptr<CommandRunning> runner, std::unique_ptr<TokenStoring> tokenStore,
                   std::optional<QString> primaryInterface, Options options = {});
    ~DummynetEngine();
    DummynetEngine(const DummynetEngine&) = delete;
    DummynetEngine& operator=(const DummynetEngine&) = delete;

    // The current state, no error and the end of the running time limit. Does not wait for the
    // queue.
    EngineStatus status() const;

    // Queues the request and completes with its reply when its turn has come. Never fails: errors
    // are inside the reply.
    QCoro::Task<EngineStatus> submit(Request request);

    // Records the new primary interface (none: the machine has none) at once, so that an apply
    // queued but not started uses it, and queues a re-apply of the current configuration. The
    // same name as before changes nothing and queues nothing.
    QCoro::Task<EngineStatus> primaryInterfaceChanged(std::optional<QString> name);

    // The removal the helper queues before it exits: a disable that, like recovery, no later
    // request can overtake, so conditioning never outlives the helper unnoticed.
    QCoro::Task<EngineStatus> disableBeforeExit();

    // Whether an operation is running or waiting for its turn: the state may still change
    // without any new request.
    bool hasQueuedWork() const { return m_queuedOperations > 0; }

    double timeLimitUnit() const { return m_timeLimitUnit; }

private:
    struct TimeLimitReached {
        std::int64_t generation = 0;
    };
    using Operation = std::variant<Request, TimeLimitReached>;
    enum class Skipping { allowed, never };
    struct QueueTurn;

    QCoro::Task<EngineStatus> enqueue(Operation operation, Skipping skipping);
    QCoro::Task<EngineStatus> perform(Operation operation);
    void scheduleTimeLimit(std::optional<std::int64_t> seconds);
    void cancelTimeLimit();
    void timeLimitDue(std::int64_t generation);

    QCoro::Task<EngineStatus> apply(ConditioningConfiguration configuration);
    QCoro::Task<std::expected<void, EngineError>>
    applySteps(ConditioningConfiguration configuration, QString interface);
    QCoro::Task<EngineStatus> disable();
    QCoro::Task<std::optional<EngineError>> removeConditioning();
    QCoro::Task<std::expected<void, EngineError>> acquirePFReference();
    QCoro::Task<std::expected<CommandResult, EngineError>>
    runStep(QString tool, QStringList arguments, std::optional<QByteArray> input, QString step);

    QString m_pfctl;
    QString m_dnctl;
    std::unique_ptr<CommandRunning> m_runner;
    std::unique_ptr<TokenStoring> m_tokenStore;
    EngineState m_state = EngineState::off();
    std::optional<QString> m_primaryInterface;
    // The turn of the operation queued last; the next one waits for it.
    std::shared_ptr<QueueTurn> m_tail;
    std::int64_t m_latestRequest = 0;
    std::int64_t m_queuedOperations = 0;
    std::optional<Date> m_expiresAt;
    std::unique_ptr<ContinuousTimer> m_expiryTimer;
    std::int64_t m_timeLimitGeneration = 0;
    double m_timeLimitUnit;
    const Clock* m_clock;
};

} // namespace nimbrel
