/*
 * Turns logind's two D-Bus broadcasts, each sent before and after its event with a flag, into
 * willPowerOff() and didWake(), letting through just one phase of each.
 */
#include "Platform/Desktop/SystemEvents.h"

namespace nimbrel {

LogindSystemEvents::LogindSystemEvents(QDBusConnection bus, QObject* parent)
    : SystemEvents(parent) {
    if (!bus.isConnected())
        return;
    // Subscribed by sender name, so that only logind's own announcements count.
    const bool shutdown =
        bus.connect(serviceName, objectPath, managerInterface, QStringLiteral("PrepareForShutdown"),
                    this, SLOT(prepareForShutdown(bool)));
    const bool sleep =
        bus.connect(serviceName, objectPath, managerInterface, QStringLiteral("PrepareForSleep"),
                    this, SLOT(prepareForSleep(bool)));
    // One failed subscription is enough to read as not listening, though the other still delivers.
    m_listening = shutdown && sleep;
}

void LogindSystemEvents::prepareForShutdown(bool starting) {
    if (starting)
        Q_EMIT willPowerOff();
}

void LogindSystemEvents::prepareForSleep(bool starting) {
    if (!starting)
        Q_EMIT didWake();
}

} // namespace nimbrel
