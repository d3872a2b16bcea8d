#include "NimbrelCore/Engine/DummynetEngine.h"

#include "NimbrelCore/Conditioning/DummynetPlan.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Text.h"
#include "Platform/BootTimeTimer.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <coroutine>
#include <exception>
#include <utility>

namespace nimbrel {

namespace {

QStringList anchorArguments(const char* option, const char* value) {
    return {QStringLiteral("-a"), DummynetResources::anchor.toString(), QString::fromUtf8(option),
            QString::fromUtf8(value)};
}

// The message of a failed step: the tool's standard error without the lines pfctl prints on
// every run that have nothing to do with the failure.
QString stepMessage(const QString& errorOutput) {
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\n\\r\\x{000B}\\f\\x{0085}\\x{2028}\\x{2029}]"));
    static const std::array<QString, 4> noise{QStringLiteral("ALTQ"), QStringLiteral("-f option"),
                                              QStringLiteral("present in the main ruleset"),
                                              QStringLiteral("/etc/pf.conf")};
    QStringList kept;
    for (const QString& line : errorOutput.split(lineBreaks, Qt::SkipEmptyParts)) {
        const bool isNoise = std::any_of(noise.begin(), noise.end(), [&line](const QString& part) {
            return line.contains(part);
        });
        if (!isNoise)
            kept.append(line);
    }
    return kept.join(u' ');
}

using TeardownRun = QCoro::Task<std::expected<CommandResult, CommandRunError>>;

// A run of the teardown, which judges every outcome itself: a runner that throws has failed to
// run the tool, just as one that reports an error.
TeardownRun runForTeardown(CommandRunning& runner, QString tool, QStringList arguments) {
    try {
        TeardownRun run = runner.run(std::move(tool), std::move(arguments), std::nullopt);
        co_return co_await run;
    } catch (const std::exception& exception) {
        co_return std::unexpected(
            CommandRunError{CommandLaunchFailed{QString::fromUtf8(exception.what())}});
    }
}

} // namespace

// One queued operation's place in the line. Only the operation queued right after it waits for
// it, so the operations form one first-in, first-out chain.
struct DummynetEngine::QueueTurn {
    bool finished = false;
    std::coroutine_handle<> successor;

    void finish() {
        finished = true;
        if (successor)
            std::exchange(successor, {}).resume();
    }

    // Suspends until `turn` has finished; no turn (the first operation) does not wait.
    struct Wait {
        QueueTurn* turn;
        bool await_ready() const noexcept { return !turn || turn->finished; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept {
            turn->successor = waiter;
        }
        void await_resume() const noexcept {}
    };
};

DummynetEngine::DummynetEngine(std::unique_ptr<CommandRunning> runner,
                               std::unique_ptr<TokenStoring> tokenStore,
                               std::optional<QString> primaryInterface, Options options)
    : m_pfctl(std::move(options.pfctl)), m_dnctl(std::move(options.dnctl)),
      m_runner(std::move(runner)), m_tokenStore(std::move(tokenStore)),
      m_primaryInterface(std::move(primaryInterface)),
      m_expiryTimer(options.continuousClock ? options.continuousClock->makeTimer()
                                            : BootTimeClock().makeTimer()),
      m_timeLimitUnit(options.timeLimitUnit), m_clock(options.clock) {
    // The timer goes with the engine, and so does an expiry it has posted but not delivered.
    // The event carries the limit that was armed when the timer fired; it enters the engine
    // from the event loop, never from inside the timer's own signal.
    ContinuousTimer* timer = m_expiryTimer.get();
    QObject::connect(timer, &ContinuousTimer::timeout, timer, [this, timer] {
        const std::int64_t generation = m_timeLimitGeneration;
        QMetaObject::invokeMethod(
            timer, [this, generation] { timeLimitDue(generation); }, Qt::QueuedConnection);
    });
}

DummynetEngine::~DummynetEngine() = default;

EngineStatus DummynetEngine::status() const {
    return EngineStatus(m_state, std::nullopt, m_expiresAt);
}

QCoro::Task<EngineStatus> DummynetEngine::submit(Request request) {
    const Skipping skipping = request.as<Request::Recover>() ? Skipping::never : Skipping::allowed;
    return enqueue(std::move(request), skipping);
}

QCoro::Task<EngineStatus> DummynetEngine::disableBeforeExit() {
    return enqueue(Request::disable(), Skipping::never);
}

QCoro::Task<EngineStatus> DummynetEngine::primaryInterfaceChanged(std::optional<QString> name) {
    if (name == m_primaryInterface)
        co_return status();
    Log::engine().info(QStringLiteral("Primary interface changed to %1")
                           .arg(name.value_or(QStringLiteral("none"))));
    // Recorded before anything queued runs: an apply that has not started yet uses it.
    m_primaryInterface = std::move(name);
    co_return co_await enqueue(Request::reconcile(), Skipping::allowed);
}

QCoro::Task<EngineStatus> DummynetEngine::enqueue(Operation operation, Skipping skipping) {
    // Everything up to the wait runs without suspending, so the queue order is the order of the
    // calls. A re-apply after an interface change does not count as a request of its own: it
    // must never make a request queued before it be skipped (a disable dropped that way would
    // leave conditioning on with nobody asking for it). Its ticket is the current count, so any
    // later request overtakes it, and that request reads the new interface anyway.
    const auto* request = std::get_if<Request>(&operation);
    if (request && !request->as<Request::Reconcile>())
        ++m_latestRequest;
    const std::int64_t ticket = m_latestRequest;
    ++m_queuedOperations;
    const std::shared_ptr<QueueTurn> previous =
        std::exchange(m_tail, std::make_shared<QueueTurn>());
    const std::shared_ptr<QueueTurn> turn = m_tail;

    co_await QueueTurn::Wait{previous.get()};

    std::optional<EngineStatus> reply;
    if (skipping == Skipping::allowed && ticket != m_latestRequest) {
        // Overtaken by a newer request: no effect at all.
        reply = status();
    } else {
        const EngineStatus performed = co_await perform(std::move(operation));
        if (!m_state.configuration())
            cancelTimeLimit();
        reply = EngineStatus(m_state, performed.error, m_expiresAt);
    }
    // The reply is taken before the next operation starts.
    --m_queuedOperations;
    turn->finish();
    co_return std::move(*reply);
}

QCoro::Task<EngineStatus> DummynetEngine::perform(Operation operation) {
    if (const auto* event = std::get_if<TimeLimitReached>(&operation)) {
        // An event of a limit that was cancelled or replaced meanwhile.
        if (event->generation != m_timeLimitGeneration || !m_expiresAt)
            co_return status();
        Log::engine().notice(QStringLiteral("Time limit reached; disabling conditioning"));
        co_return co_await disable();
    }
    const Request& request = std::get<Request>(operation);
    if (request.as<Request::Disable>()) {
        Log::engine().notice(QStringLiteral("Disabling conditioning"));
        co_return co_await disable();
    }
    if (request.as<Request::Recover>()) {
        Log::recovery().notice(
            QStringLiteral("Removing any conditioning left by a previous helper instance"));
        co_return co_await disable();
    }
    if (request.as<Request::Reconcile>()) {
        // Re-applies what the state holds; a running time limit keeps its end.
        const std::optional<ConditioningConfiguration> configuration = m_state.configuration();
        if (!configuration)
            co_return status();
        co_return co_await apply(*configuration);
    }
    const ConditioningConfiguration& configuration = request.as<Request::Apply>()->configuration;
    EngineStatus reply = co_await apply(configuration);
    const bool rejected = reply.error && reply.error->as<EngineError::InvalidConfiguration>();
    if (!rejected)
        scheduleTimeLimit(configuration.timeLimitSeconds);
    co_return reply;
}

void DummynetEngine::scheduleTimeLimit(std::optional<std::int64_t> seconds) {
    cancelTimeLimit();
    if (!seconds || !m_state.configuration())
        return;
    const double duration = m_timeLimitUnit * static_cast<double>(*seconds);
    m_expiresAt = m_clock->now().addingSeconds(duration);
    Log::engine().notice(QStringLiteral("Conditioning will turn off in %1 s").arg(*seconds));
    m_expiryTimer->start(duration);
}

void DummynetEngine::cancelTimeLimit() {
    ++m_timeLimitGeneration;
    m_expiryTimer->stop();
    m_expiresAt.reset();
}

void DummynetEngine::timeLimitDue(std::int64_t generation) {
    // Cancelled after the timer fired: the limit is gone.
    if (generation != m_timeLimitGeneration)
        return;
    // Nobody waits for the reply; the operation runs on by itself.
    static_cast<void>(enqueue(TimeLimitReached{generation}, Skipping::never));
}

QCoro::Task<EngineStatus> DummynetEngine::apply(ConditioningConfiguration configuration) {
    if (const auto valid = configuration.validate(); !valid) {
        Log::engine().error(QStringLiteral("Rejected invalid configuration: ") +
                            valid.error().description());
        co_return EngineStatus(m_state, EngineError::invalidConfiguration(valid.error()),
                               m_expiresAt);
    }

    // Every step uses this copy, even when the interface is reported changed meanwhile (that
    // report queues a re-apply of its own).
    const std::optional<QString> interface = m_primaryInterface;
    if (!interface) {
        Log::engine().notice(QStringLiteral("No primary interface; waiting for network"));
        const std::optional<EngineError> teardown = co_await removeConditioning();
        m_state = teardown ? EngineState::indeterminate(*teardown)
                           : EngineState::waitingForNetwork(configuration);
        co_return EngineStatus(m_state, teardown, m_expiresAt);
    }

    std::optional<EngineError> failure;
    try {
        const std::expected<void, EngineError> applied =
            co_await applySteps(configuration, *interface);
        if (!applied)
            failure = applied.error();
    } catch (const std::exception& exception) {
        failure = EngineError::commandFailed(QStringLiteral("run"), -1,
                                             QString::fromUtf8(exception.what()));
    }

    if (failure) {
        // The rollback removes everything, what an earlier configuration set up included.
        Log::engine().error(QStringLiteral("Apply failed, rolling back: ") +
                            failure->description());
        const std::optional<EngineError> teardown = co_await removeConditioning();
        m_state = teardown ? EngineState::indeterminate(*teardown) : EngineState::off();
        co_return EngineStatus(m_state, failure, m_expiresAt);
    }

    m_state = EngineState::active(configuration, *interface);
    Log::engine().notice(QStringLiteral("Conditioning active on %1 for profile %2")
                             .arg(*interface, text::uuidString(configuration.profileID)));
    co_return EngineStatus(m_state, std::nullopt, m_expiresAt);
}

QCoro::Task<std::expected<void, EngineError>>
DummynetEngine::applySteps(ConditioningConfiguration configuration, QString interface) {
    if (const auto acquired = co_await acquirePFReference(); !acquired)
        co_return std::unexpected(acquired.error());

    // Configured on top of whatever is there: an active profile switches without a teardown.
    if (const auto upload = co_await runStep(
            m_dnctl,
            DummynetPlan::pipeArguments(DummynetResources::uplinkPipe, configuration.uplink),
            std::nullopt, QStringLiteral("configure upload pipe"));
        !upload)
        co_return std::unexpected(upload.error());
    if (const auto download = co_await runStep(
            m_dnctl,
            DummynetPlan::pipeArguments(DummynetResources::downlinkPipe, configuration.downlink),
            std::nullopt, QStringLiteral("configure download pipe"));
        !download)
        co_return std::unexpected(download.error());

    const std::optional<DestinationFilter> filter = configuration.destinations.filter();
    const std::optional<QString> rules =
        filter ? DummynetPlan::anchorRules(interface, configuration.shapesLocalTraffic,
                                           configuration.trafficScope, *filter)
               : std::nullopt;
    if (!rules)
        co_return std::unexpected(
            EngineError::verificationFailed(QStringLiteral("invalid interface name")));

    if (const auto loaded = co_await runStep(m_pfctl, anchorArguments("-f", "-"), rules->toUtf8(),
                                             QStringLiteral("load rules"));
        !loaded)
        co_return std::unexpected(loaded.error());

    const auto listing = co_await runStep(m_pfctl, anchorArguments("-s", "dummynet"), std::nullopt,
                                          QStringLiteral("read rules"));
    if (!listing)
        co_return std::unexpected(listing.error());
    if (!DummynetPlan::verifyLoadedRules(listing->output, interface,
                                         configuration.shapesLocalTraffic,
                                         configuration.trafficScope, *filter))
        co_return std::unexpected(
            EngineError::verificationFailed(QStringLiteral("loaded rules do not match")));

    if (!filter->networks.empty()) {
        const auto table = co_await runStep(m_pfctl, DummynetPlan::showDestinationTableArguments(),
                                            std::nullopt, QStringLiteral("read destinations"));
        if (!table)
            co_return std::unexpected(table.error());
        if (!DummynetPlan::verifyDestinationTable(table->output, filter->networks))
            co_return std::unexpected(EngineError::verificationFailed(
                QStringLiteral("loaded destinations do not match")));
    }
    co_return std::expected<void, EngineError>();
}

QCoro::Task<EngineStatus> DummynetEngine::disable() {
    const std::optional<EngineError> teardown = co_await removeConditioning();
    m_state = teardown ? EngineState::indeterminate(*teardown) : EngineState::off();
    co_return EngineStatus(m_state, teardown, m_expiresAt);
}

QCoro::Task<std::optional<EngineError>> DummynetEngine::removeConditioning() {
    // Straight through the runner: the flush and the first deletes may fail for want of
    // anything to remove; only the confirmations below decide. Each run is its own statement
    // before it is awaited (GCC 12 mishandles temporaries inside a co_await expression).
    TeardownRun flush = runForTeardown(*m_runner, m_pfctl, anchorArguments("-F", "all"));
    co_await flush;
    for (const int pipe : DummynetResources::pipes) {
        TeardownRun remove =
            runForTeardown(*m_runner, m_dnctl, DummynetPlan::deletePipeArguments(pipe));
        co_await remove;
    }

    TeardownRun show = runForTeardown(*m_runner, m_pfctl, anchorArguments("-s", "dummynet"));
    const auto listing = co_await show;
    if (!listing || !listing->succeeded() || !DummynetPlan::isAnchorEmpty(listing->output)) {
        Log::recovery().fault(
            QStringLiteral("Could not confirm that the Nimbrel rules were removed"));
        co_return EngineError::verificationFailed(QStringLiteral("rules still loaded"));
    }

    // Deleting a pipe that no longer exists fails: that failure is the confirmation.
    for (const int pipe : DummynetResources::pipes) {
        for (int attempts = 0;;) {
            TeardownRun confirm =
                runForTeardown(*m_runner, m_dnctl, DummynetPlan::deletePipeArguments(pipe));
            const auto deleted = co_await confirm;
            if (deleted && !deleted->succeeded())
                break;
            if (++attempts == 3) {
                Log::recovery().fault(
                    QStringLiteral("Could not confirm that pipe %1 was removed").arg(pipe));
                co_return EngineError::verificationFailed(
                    QStringLiteral("pipe %1 still present").arg(pipe));
            }
        }
    }

    const std::optional<std::uint64_t> token = m_tokenStore->load();
    if (!token)
        co_return std::nullopt;
    // Argument lists are built before the co_await: GCC 12 rejects a braced list inside
    // a co_await expression ("array used as initializer").
    const QStringList release{QStringLiteral("-X"), QString::number(*token)};
    TeardownRun releaseRun = runForTeardown(*m_runner, m_pfctl, release);
    const auto released = co_await releaseRun;
    if (!released || !released->succeeded())
        Log::engine().error(QStringLiteral("Could not release pf enable reference %1").arg(*token));
    // Forgotten either way: a reference that cannot be released is of no further use.
    m_tokenStore->save(std::nullopt);
    co_return std::nullopt;
}

QCoro::Task<std::expected<void, EngineError>> DummynetEngine::acquirePFReference() {
    if (m_tokenStore->load()) {
        const QStringList showInfo{QStringLiteral("-s"), QStringLiteral("info")};
        const auto info =
            co_await runStep(m_pfctl, showInfo, std::nullopt, QStringLiteral("read pf status"));
        if (!info)
            co_return std::unexpected(info.error());
        if (info->output.contains(QStringLiteral("Status: Enabled")))
            co_return std::expected<void, EngineError>();
        // pf was disabled behind the engine's back (or restarted): the old reference is gone
        // with it and is not released.
        Log::engine().notice(QStringLiteral("Stored pf reference is stale; acquiring a new one"));
        m_tokenStore->save(std::nullopt);
    }

    const QStringList enable{QStringLiteral("-E")};
    const auto enabled =
        co_await runStep(m_pfctl, enable, std::nullopt, QStringLiteral("enable pf"));
    if (!enabled)
        co_return std::unexpected(enabled.error());
    const std::optional<std::uint64_t> token =
        DummynetPlan::parseEnableToken(enabled->output + u'\n' + enabled->errorOutput);
    if (!token)
        co_return std::unexpected(
            EngineError::commandFailed(QStringLiteral("enable pf"), enabled->status,
                                       QStringLiteral("no enable token returned")));
    m_tokenStore->save(*token);
    co_return std::expected<void, EngineError>();
}

QCoro::Task<std::expected<CommandResult, EngineError>>
DummynetEngine::runStep(QString tool, QStringList arguments, std::optional<QByteArray> input,
                        QString step) {
    auto result = co_await m_runner->run(std::move(tool), std::move(arguments), std::move(input));
    // A tool that could not be started, or that was ended by a signal, gave no exit status.
    if (!result)
        co_return std::unexpected(
            EngineError::commandFailed(step, -1, localizedDescription(result.error())));
    if (!result->succeeded())
        co_return std::unexpected(
            EngineError::commandFailed(step, result->status, stepMessage(result->errorOutput)));
    co_return std::move(*result);
}

} // namespace nimbrel
