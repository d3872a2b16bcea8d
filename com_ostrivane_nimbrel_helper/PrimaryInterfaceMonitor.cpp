/*
 * Turns the store's key-change signals into handler calls, one for each change of the interface
 * name. Both start() and refresh() read the store through the same static lookup, and the recorded
 * result decides whether a signal is passed on or dropped. RunHelper.cpp also uses that lookup
 * before start(), without a monitor.
 */
#include "com_ostrivane_nimbrel_helper/PrimaryInterfaceMonitor.h"

#include "NimbrelCore/Conditioning/DummynetPlan.h"
#include "NimbrelCore/Profiles/Log.h"

#include <QMetaType>

namespace nimbrel {

namespace {

// A key counts only with a non-empty dictionary whose entry is a string naming a usable
// interface.
std::optional<QString> interfaceUnder(const DynamicStore& store, const QString& key) {
    const std::optional<QVariantMap> value = store.copyValue(key);
    if (!value || value->isEmpty())
        return std::nullopt;
    const QVariant entry = value->value(DynamicStore::primaryInterfaceEntry());
    // QVariant converts other types as well: without this test a number 7 would become the name
    // "7".
    if (entry.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString name = entry.toString();
    if (!DummynetPlan::isValidInterfaceName(name))
        return std::nullopt;
    return name;
}

} // namespace

std::shared_ptr<DynamicStore> PrimaryInterfaceMonitor::makeSystemStore() {
    return RouteDynamicStore::create();
}

PrimaryInterfaceMonitor::PrimaryInterfaceMonitor(StoreFactory makeStore)
    : m_makeStore(std::move(makeStore)) {}

PrimaryInterfaceMonitor::~PrimaryInterfaceMonitor() {
    // The slot captures `this`, and the store is shared, so it may outlive the monitor.
    QObject::disconnect(m_notifications);
}

std::optional<QString> PrimaryInterfaceMonitor::primaryInterface(const DynamicStore* store) {
    if (!store)
        return std::nullopt;
    for (const QString& key : {DynamicStore::ipv4Key(), DynamicStore::ipv6Key()}) {
        if (auto name = interfaceUnder(*store, key))
            return name;
    }
    return std::nullopt;
}

void PrimaryInterfaceMonitor::start(Handler handler) {
    m_handler = std::move(handler);
    std::shared_ptr<DynamicStore> store = m_makeStore ? m_makeStore() : nullptr;
    if (!store) {
        Log::engine().fault(QStringLiteral(
            "Could not open the route monitor; interface changes will not be followed"));
        return;
    }
    // Subscribing comes before the baseline is read, so a change in between still leads to a
    // refresh().
    store->setNotificationKeys({DynamicStore::ipv4Key(), DynamicStore::ipv6Key()});
    QObject::disconnect(m_notifications);
    m_notifications = QObject::connect(store.get(), &DynamicStore::keysChanged, store.get(),
                                       [this] { refresh(); });
    m_store = std::move(store);
    m_lastReported = primaryInterface(m_store.get());
}

void PrimaryInterfaceMonitor::refresh() {
    std::optional<QString> current = primaryInterface(m_store.get());
    // The outer optional says whether anything was recorded, the inner whether there was an
    // interface: after "eth0", none is reported once, and a second none is dropped.
    if (m_lastReported && *m_lastReported == current)
        return;
    m_lastReported = current;
    if (m_handler)
        m_handler(current);
}

} // namespace nimbrel
