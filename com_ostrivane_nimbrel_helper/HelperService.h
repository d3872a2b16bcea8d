#pragma once

#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"
#include "NimbrelCore/Engine/DummynetEngine.h"
#include "Platform/XpcListener.h"

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <sys/types.h>

namespace nimbrel {

// The delegate of the helper's listener. Every connection that reaches it has passed the
// listener's peer check, so it admits them all, gives each its own exported object over the
// one engine, and counts the open connections. When the last one closes (the application quit,
// crashed or was killed) it removes conditioning, so that no rules or pipes outlive the
// application.
//
// Make it with std::make_shared: connections refer to it weakly.
class HelperService final : public XpcListenerDelegate,
                            public std::enable_shared_from_this<HelperService> {
public:
    explicit HelperService(std::shared_ptr<DummynetEngine> engine);

    bool shouldAcceptNewConnection(XpcListener& listener, XpcConnection& connection) override;
    // A connection accepted from process `pid` was invalidated.
    void connectionClosed(pid_t pid);

    std::int64_t connectionCount() const;

    // The helper is about to end: its last removal is queued. From now on nothing new reaches
    // the engine, so that no tool is started after that removal (the process would end in the
    // middle of it). Requests are still answered, with the engine's current status.
    void beginLeaving() { m_leaving = true; }
    bool isLeaving() const { return m_leaving; }

    // This helper's version ("CFBundleShortVersionString" of its embedded information), worked
    // out once per process.
    static const QString& helperVersion();
    // The version in an information dictionary; "0" when it has no string for it.
    static QString versionIn(const QJsonObject& info);
    // This helper's build identity, worked out once per process.
    static const HelperBuildIdentity& runningIdentity();

private:
    static QCoro::Task<>
    removeConditioningAfterLastConnection(std::shared_ptr<HelperService> service);

    std::shared_ptr<DummynetEngine> m_engine;
    mutable std::mutex m_lock;
    std::int64_t m_connectionCount = 0;
    std::atomic_bool m_leaving = false;
};

} // namespace nimbrel
