#include "Nimbrel/StatusMenu/SystemTrayHost.h"

#include "Nimbrel/Common/PlainToolTip.h"
#include "NimbrelCore/Profiles/Log.h"

#include <QCursor>

namespace nimbrel {

SystemTrayHost::SystemTrayHost() {
    QObject::connect(
        &m_trayIcon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click would open and at once close the menu.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
                reason == QSystemTrayIcon::MiddleClick)
                m_onActivated(QCursor::pos());
        });
}

TrayAvailability SystemTrayHost::availability() const {
    return QSystemTrayIcon::isSystemTrayAvailable() ? TrayAvailability::available
                                                    : TrayAvailability::unavailable;
}

void SystemTrayHost::setIcon(const QIcon& icon) {
    m_trayIcon.setIcon(icon);
}

void SystemTrayHost::setToolTip(const QString& text) {
    m_trayIcon.setToolTip(plainToolTip(text));
}

void SystemTrayHost::show() {
    if (availability() != TrayAvailability::available) {
        // The desktop shows no tray (GNOME without an indicator extension): the icon is kept
        // and appears when a tray does.
        Log::app().notice(QStringLiteral("No system tray is available; the status item waits "
                                         "for one"));
    }
    m_trayIcon.show();
}

void SystemTrayHost::setOnActivated(std::function<void(QPoint)> onActivated) {
    m_onActivated = onActivated ? std::move(onActivated) : [](QPoint) {};
}

QRect SystemTrayHost::iconGeometry() const {
    return m_trayIcon.geometry();
}

void SystemTrayHost::popUp(QMenu& menu, QPoint position) {
    menu.popup(position);
}

} // namespace nimbrel
