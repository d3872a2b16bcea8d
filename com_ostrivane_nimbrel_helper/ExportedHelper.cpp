/*
 * Serves one connection's requests, either from local data or by handing work to the shared
 * engine. Structured answers leave as JSON bytes, while the version goes out as it is. The engine
 * requests run as static coroutines that own their engine pointer and reply, so they don't depend
 * on this object once started. Whether the helper is leaving is therefore read beforehand and
 * passed in as a plain flag.
 */
#include "com_ostrivane_nimbrel_helper/ExportedHelper.h"

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Json.h"
#include "NimbrelCore/Support/NumberFormat.h"
#include "com_ostrivane_nimbrel_helper/HelperService.h"

#include <QJsonArray>

namespace nimbrel {

namespace {

// A value that cannot be encoded goes out as empty data, never left unanswered.
template <typename Value> QByteArray encoded(const Value& value) {
    return encodeJson(value).value_or(QByteArray());
}

} // namespace

ExportedHelper::ExportedHelper(std::weak_ptr<HelperService> service,
                               std::shared_ptr<DummynetEngine> engine)
    : m_service(std::move(service)), m_engine(std::move(engine)) {}

void ExportedHelper::helperVersionWithReply(StringReply reply) {
    reply(HelperService::helperVersion());
}

void ExportedHelper::statusWithReply(DataReply reply) {
    // Discarding the task doesn't cancel it: a QCoro coroutine starts at once and runs on by
    // itself.
    static_cast<void>(replyWithStatus(m_engine, std::move(reply)));
}

void ExportedHelper::apply(const QByteArray& configuration, DataReply reply) {
    // The flag is a snapshot: if the helper starts leaving while the engine works, this request
    // doesn't notice.
    static_cast<void>(applyAndReply(m_engine, configuration, std::move(reply), helperIsLeaving()));
}

void ExportedHelper::disableWithReply(DataReply reply) {
    static_cast<void>(disableAndReply(m_engine, std::move(reply), helperIsLeaving()));
}

bool ExportedHelper::helperIsLeaving() const {
    const std::shared_ptr<HelperService> service = m_service.lock();
    // An expired pointer means the service is already gone, which counts as leaving.
    return !service || service->isLeaving();
}

void ExportedHelper::identityWithReply(DataReply reply) {
    reply(encoded(HelperService::runningIdentity()));
}

void ExportedHelper::recentLogWithReply(DataReply reply) {
    const QStringList lines =
        recentLogLines(LogStore::shared(), QDateTime::currentDateTimeUtc(), QLocale());
    reply(encoded(QJsonValue(QJsonArray::fromStringList(lines))));
}

QStringList ExportedHelper::recentLogLines(const LogStore& store, const QDateTime& now,
                                           const QLocale& locale) {
    const std::vector<LogEntry> entries =
        store.entries(Log::subsystem, now.addSecs(-recentLogSeconds));
    // The sizes are unsigned, so the comparison must guard the subtraction. With 450 entries,
    // `first` is 150 and entries 150 to 449 remain; with 300 or fewer it is 0.
    const std::size_t first = entries.size() > recentLogLimit ? entries.size() - recentLogLimit : 0;
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(entries.size() - first));
    for (std::size_t i = first; i < entries.size(); ++i) {
        const LogEntry& entry = entries[i];
        const double seconds = static_cast<double>(entry.time.toMSecsSinceEpoch()) / 1000.0;
        lines.append(numbers::timeOfDay(seconds, locale) + QStringLiteral(" [") + entry.category +
                     QStringLiteral("] ") + entry.message);
    }
    return lines;
}

QCoro::Task<> ExportedHelper::replyWithStatus(std::shared_ptr<DummynetEngine> engine,
                                              DataReply reply) {
    reply(encoded(engine->status()));
    // Nothing is awaited here, so the reply is called before `statusWithReply` returns.
    co_return;
}

QCoro::Task<> ExportedHelper::applyAndReply(std::shared_ptr<DummynetEngine> engine,
                                            QByteArray payload, DataReply reply, bool leaving) {
    // Decoding precedes the leaving check, so a malformed payload gets its error even while the
    // helper leaves.
    auto configuration = decodeJson<ConditioningConfiguration>(payload);
    if (!configuration) {
        // What the decoder found is not logged: the payload came from outside.
        Log::xpc().error(QStringLiteral("Rejected undecodable configuration"));
        // The rejection carries the engine's present state, since the refused request changed
        // nothing.
        const EngineStatus current = engine->status();
        reply(encoded(EngineStatus(
            current.state, EngineError::invalidConfiguration(
                               ConfigurationError::outOfRange(QStringLiteral("payload"))))));
        co_return;
    }
    // As a request that the helper's last removal has overtaken.
    if (leaving) {
        // Nothing is submitted and no error is added: the caller must read the state to learn
        // whether conditioning is on.
        reply(encoded(engine->status()));
        co_return;
    }
    // Checking the configuration is the engine's work: an invalid one gets its rejection.
    const EngineStatus status =
        co_await engine->submit(DummynetEngine::Request::apply(std::move(*configuration)));
    reply(encoded(status));
}

QCoro::Task<> ExportedHelper::disableAndReply(std::shared_ptr<DummynetEngine> engine,
                                              DataReply reply, bool leaving) {
    // The helper's last removal is queued already.
    if (leaving) {
        reply(encoded(engine->status()));
        co_return;
    }
    // Execution may suspend here, so what follows uses only the coroutine's own parameters and
    // locals.
    const EngineStatus status = co_await engine->submit(DummynetEngine::Request::disable());
    reply(encoded(status));
}

} // namespace nimbrel
