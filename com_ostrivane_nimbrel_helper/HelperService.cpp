#include "com_ostrivane_nimbrel_helper/HelperService.h"

#include "NimbrelCore/Conditioning/EmbeddedInfo.h"
#include "NimbrelCore/Profiles/Log.h"
#include "com_ostrivane_nimbrel_helper/ExportedHelper.h"

namespace nimbrel {

HelperService::HelperService(std::shared_ptr<DummynetEngine> engine)
    : m_engine(std::move(engine)) {}

bool HelperService::shouldAcceptNewConnection(XpcListener&, XpcConnection& connection) {
    connection.setExportedObject(std::make_shared<ExportedHelper>(weak_from_this(), m_engine));
    const pid_t pid = connection.processIdentifier();
    connection.setInvalidationHandler([service = weak_from_this(), pid] {
        if (const auto alive = service.lock())
            alive->connectionClosed(pid);
    });
    {
        const std::lock_guard lock(m_lock);
        ++m_connectionCount;
    }
    Log::xpc().info(QStringLiteral("Accepted connection from pid %1").arg(pid));
    connection.resume();
    return true;
}

void HelperService::connectionClosed(pid_t pid) {
    std::int64_t remaining = 0;
    {
        const std::lock_guard lock(m_lock);
        remaining = --m_connectionCount;
    }
    Log::xpc().info(QStringLiteral("Connection from pid %1 closed; %2 remaining")
                        .arg(QString::number(pid), QString::number(remaining)));
    // Only the step from one open connection to none cleans up.
    if (remaining == 0)
        static_cast<void>(removeConditioningAfterLastConnection(shared_from_this()));
}

std::int64_t HelperService::connectionCount() const {
    const std::lock_guard lock(m_lock);
    return m_connectionCount;
}

QCoro::Task<>
HelperService::removeConditioningAfterLastConnection(std::shared_ptr<HelperService> service) {
    // A connection accepted meanwhile does not cancel this: its requests were queued first.
    // A helper that is leaving has queued its own removal already. An engine that is off but
    // still has requests queued (an apply sent just before the application went away) is
    // disabled too: the disable overtakes the waiting apply, or undoes it once it has run, so
    // conditioning never outlives the last application.
    const DummynetEngine& engine = *service->m_engine;
    if (service->isLeaving() ||
        (!engine.status().state.isConditioning() && !engine.hasQueuedWork()))
        co_return;
    Log::recovery().notice(QStringLiteral("App disconnected; removing conditioning"));
    co_await service->m_engine->submit(DummynetEngine::Request::disable());
}

const QString& HelperService::helperVersion() {
    // The running image: /proc/self/exe opens it even after the file was replaced.
    static const QString version = versionIn(EmbeddedInfo::read(QStringLiteral("/proc/self/exe")));
    return version;
}

QString HelperService::versionIn(const QJsonObject& info) {
    const QJsonValue value = info.value(QStringLiteral("CFBundleShortVersionString"));
    return value.isString() ? value.toString() : QStringLiteral("0");
}

const HelperBuildIdentity& HelperService::runningIdentity() {
    static const HelperBuildIdentity identity = HelperBuildIdentity::current();
    return identity;
}

} // namespace nimbrel
