#pragma once

#include "Nimbrel/StatusMenu/TrayHost.h"
#include "Platform/Desktop/Tray/StatusNotifierItem.h"

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace nimbrel {

// The tray of whatever desktop the application runs on, followed as panels come and go.
// Whenever a StatusNotifierItem watcher is on the session bus and says that a host (a panel
// that draws items) has registered with it, the icon is our own StatusNotifierItem with the menu
// exported beside it; otherwise, on X11, it is an XEmbed tray icon. On Wayland the item says
// ItemIsMenu and refuses Activate and SecondaryActivate, so panels show the exported menu on any
// click (those that call Activate first, on its refusal), and nothing of ours opens as a window of
// its own; on X11 a click (Activate) opens our own menu, placed from the point the panel gives when
// that lies on a screen near the pointer, else from the pointer.
class DesktopTrayHost final : public TrayHost {
public:
    enum class Kind { none, statusNotifier, xembed };

    // `bus` is where panels are (a disconnected one: none); `makeXEmbed` makes the XEmbed tray
    // icon, and is left empty where there is none (Wayland); `iconThemePath` is the folder of
    // the installation's own themed icons, empty when they are in the system's folders.
    DesktopTrayHost(QDBusConnection bus, bool isWayland,
                    std::function<std::unique_ptr<TrayHost>()> makeXEmbed,
                    QString iconThemePath = {});
    ~DesktopTrayHost() override;

    // This session's bus and platform, and the installation's icon folder.
    static std::unique_ptr<DesktopTrayHost> makeForDesktop();

    TrayAvailability availability() const override;
    void setOnAvailabilityChanged(std::function<void()> onChanged) override;
    void setIcon(const QIcon& icon) override;
    void setIconName(const QString& name) override;
    void setToolTip(const QString& text) override;
    void setDescription(const QString& title, const QString& state) override;
    void show() override;
    void setOnActivated(std::function<void(QPoint)> onActivated) override;
    QRect iconGeometry() const override;
    void popUp(QMenu& menu, QPoint position) override;
    bool drawsMenu() const override { return m_kind == Kind::statusNotifier; }
    void setMenu(const DBusMenuItem& root) override;
    void setOnMenuItemChosen(std::function<void(int)> onChosen) override;
    void setOnMenuAboutToShow(std::function<void()> onAboutToShow) override;

    Kind kind() const { return m_kind; }
    // The item on the bus (none without a bus) and the XEmbed icon while it is used.
    StatusNotifierItem* statusNotifierItem() const { return m_item.get(); }
    TrayHost* xembed() const { return m_xembed.get(); }
    // Where the pointer is, in the coordinates of the application's screens (QCursor::pos()
    // unless replaced).
    void setPointerPosition(std::function<QPoint()> pointerPosition);

private:
    // Picks the tray for the presence of a StatusNotifierItem host.
    void choose();
    void showXEmbed();
    void clicked(QPoint point);
    void updateItemIcon();

    bool m_isWayland = false;
    std::function<std::unique_ptr<TrayHost>()> m_makeXEmbed;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<TrayHost> m_xembed;
    Kind m_kind = Kind::none;
    bool m_isHostKnown = false;
    bool m_isShown = false;
    std::function<void()> m_onAvailabilityChanged;
    std::function<void(QPoint)> m_onActivated;
    std::function<void(int)> m_onMenuItemChosen;
    std::function<void()> m_onMenuAboutToShow;
    std::function<QPoint()> m_pointerPosition;

    QIcon m_icon;
    QString m_iconName;
    QString m_toolTip;
};

} // namespace nimbrel
