#pragma once

#include "Nimbrel/StatusMenu/TrayHost.h"

#include <QSystemTrayIcon>

namespace nimbrel {

// The X11 system tray (XEmbed) over QSystemTrayIcon: every kind of click on the icon opens the
// menu. Made only while no StatusNotifierItem host is registered with a watcher on the bus: Qt
// decides once per process whether its tray icons go over D-Bus, when the first one is made. The
// tooltip is plain text: QSystemTrayIcon reads text that looks like rich text as rich text, so the
// host hands it on in a form that shows exactly the given text.
class SystemTrayHost final : public TrayHost {
public:
    SystemTrayHost();

    TrayAvailability availability() const override;
    // An X11 tray that starts later is found by QSystemTrayIcon itself.
    void setOnAvailabilityChanged(std::function<void()>) override {}
    void setIcon(const QIcon& icon) override;
    void setIconName(const QString&) override {}
    void setToolTip(const QString& text) override;
    void setDescription(const QString&, const QString&) override {}
    void show() override;
    void setOnActivated(std::function<void(QPoint)> onActivated) override;
    QRect iconGeometry() const override;
    void popUp(QMenu& menu, QPoint position) override;
    // The tray only shows the icon: every click opens our own menu.
    bool drawsMenu() const override { return false; }
    void setMenu(const DBusMenuItem&) override {}
    void setOnMenuItemChosen(std::function<void(int)>) override {}
    void setOnMenuAboutToShow(std::function<void()>) override {}

    QSystemTrayIcon& trayIcon() { return m_trayIcon; }

private:
    QSystemTrayIcon m_trayIcon;
    std::function<void(QPoint)> m_onActivated = [](QPoint) {};
};

} // namespace nimbrel
