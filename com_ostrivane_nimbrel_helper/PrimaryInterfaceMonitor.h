#pragma once

#include "Platform/DynamicStore.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {

// Follows the machine's primary network interface through the dynamic store and reports every
// real change of it, as an interface name or none, to a handler. The helper wires the handler to
// the engine, which re-applies or suspends conditioning.
//
// Lives on the thread of its store, where the store's notifications arrive; the handler is
// called there.
class PrimaryInterfaceMonitor {
public:
    using Handler = std::function<void(const std::optional<QString>&)>;
    // Opens a session of the store; none when it cannot be made.
    using StoreFactory = std::function<std::shared_ptr<DynamicStore>()>;

    // The system's store: the primary interfaces of the kernel's default routes.
    static std::shared_ptr<DynamicStore> makeSystemStore();

    explicit PrimaryInterfaceMonitor(StoreFactory makeStore = makeSystemStore);
    ~PrimaryInterfaceMonitor();
    PrimaryInterfaceMonitor(const PrimaryInterfaceMonitor&) = delete;
    PrimaryInterfaceMonitor& operator=(const PrimaryInterfaceMonitor&) = delete;

    // Keeps the handler, opens the store session, and records the interface found now as the
    // baseline without reporting it. Called once. When no session can be made, a fault is
    // logged and the handler is never called.
    void start(Handler handler);

    // The primary interface as the store names it: the "PrimaryInterface" entry of the IPv4
    // key, else of the IPv6 key, whichever first is a valid interface name; none without a
    // store or when neither is.
    static std::optional<QString> primaryInterface(const DynamicStore* store);

    // Reads the interface again and reports it when it differs from the last one recorded.
    void refresh();

    // Absent while nothing is recorded; then the last interface recorded (none: no network).
    const std::optional<std::optional<QString>>& lastReported() const { return m_lastReported; }

private:
    StoreFactory m_makeStore;
    std::shared_ptr<DynamicStore> m_store;
    Handler m_handler;
    std::optional<std::optional<QString>> m_lastReported;
    QMetaObject::Connection m_notifications;
};

} // namespace nimbrel
