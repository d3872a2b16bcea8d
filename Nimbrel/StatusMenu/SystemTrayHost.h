#pragma once

#include "Nimbrel/StatusMenu/TrayHost.h"

#include <QSystemTrayIcon>

namespace nimbrel {

// The tray over QSystemTrayIcon: every kind of click on the icon opens the menu. The tooltip is
// plain text: QSystemTrayIcon reads text that looks like rich text as rich text, so the host
// hands it on in a form that shows exactly the given text.
class SystemTrayHost final : public TrayHost {
public:
    SystemTrayHost();

    bool isAvailable() const override;
    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    void show() override;
    void setOnActivated(std::function<void(QPoint)> onActivated) override;
    QRect iconGeometry() const override;
    void popUp(QMenu& menu, QPoint position) override;

    QSystemTrayIcon& trayIcon() { return m_trayIcon; }

private:
    QSystemTrayIcon m_trayIcon;
    std::function<void(QPoint)> m_onActivated = [](QPoint) {};
};

} // namespace nimbrel
