#pragma once

#include "Nimbrel/Shell/ShellSeams.h"
#include "Platform/Desktop/Tray/DBusMenuItem.h"

#include <QIcon>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

namespace nimbrel {

// The desktop's system tray as the status item uses it: one icon with a tooltip, and two ways
// to its menu. Where the application can place a popup itself (X11), a click on the icon opens
// our own menu, popped up by us and never handed to the tray: trays that export menus over
// D-Bus would flatten its custom rows into plain items. Panels that draw menus themselves get
// a plain menu of the same items (drawsMenu()); on Wayland it is the only one.
class TrayHost {
public:
    virtual ~TrayHost() = default;

    virtual TrayAvailability availability() const = 0;
    // Called when the availability changes, or the tray starts or stops drawing the menu.
    virtual void setOnAvailabilityChanged(std::function<void()> onChanged) = 0;

    virtual void setIcon(const QIcon& icon) = 0;
    // The icon's themed name, for panels that draw icons by name; it goes out with the next
    // setIcon(), so that a panel hears of the name and the picture of one state together.
    virtual void setIconName(const QString& name) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The item's title and its state as plain text, for panels that show them apart.
    virtual void setDescription(const QString& title, const QString& state) = 0;
    virtual void show() = 0;
    // Called when the user clicks the icon, with the point that was clicked.
    virtual void setOnActivated(std::function<void(QPoint anchor)> onActivated) = 0;
    // The icon's rectangle on the screen; an empty one when the tray does not tell.
    virtual QRect iconGeometry() const = 0;
    // Opens `menu` as a popup with its top-left corner at `position`.
    virtual void popUp(QMenu& menu, QPoint position) = 0;

    // Whether the tray shows the menu given to setMenu() (a panel that draws menus).
    virtual bool drawsMenu() const = 0;
    virtual void setMenu(const DBusMenuItem& root) = 0;
    // The user chose the item `id` of that menu.
    virtual void setOnMenuItemChosen(std::function<void(int id)> onChosen) = 0;
    // The panel is about to show that menu.
    virtual void setOnMenuAboutToShow(std::function<void()> onAboutToShow) = 0;

    // The tray icon of this desktop.
    static std::unique_ptr<TrayHost> makeSystem();
};

// A fake tray for tests: keeps what it was given, and pops the menu up only when asked to.
class FakeTrayHost final : public TrayHost {
public:
    TrayAvailability availability() const override {
        return available ? TrayAvailability::available : TrayAvailability::unavailable;
    }
    void setOnAvailabilityChanged(std::function<void()> callback) override {
        onAvailabilityChanged = std::move(callback);
    }
    void setIcon(const QIcon& newIcon) override {
        icon = newIcon;
        ++iconUpdates;
    }
    void setIconName(const QString& name) override { iconName = name; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setDescription(const QString& newTitle, const QString& newState) override {
        title = newTitle;
        state = newState;
    }
    void show() override { isShown = true; }
    void setOnActivated(std::function<void(QPoint)> callback) override {
        onActivated = std::move(callback);
    }
    QRect iconGeometry() const override { return iconRect; }
    void popUp(QMenu& menu, QPoint position) override {
        poppedUp = &menu;
        popUpPosition = position;
        if (popsUpMenu)
            menu.popup(position);
    }
    bool drawsMenu() const override { return drawsExportedMenu; }
    void setMenu(const DBusMenuItem& root) override {
        exportedMenu = root;
        ++menuUpdates;
    }
    void setOnMenuItemChosen(std::function<void(int)> callback) override {
        onMenuItemChosen = std::move(callback);
    }
    void setOnMenuAboutToShow(std::function<void()> callback) override {
        onMenuAboutToShow = std::move(callback);
    }

    bool available = true;
    std::function<void()> onAvailabilityChanged;
    QIcon icon;
    int iconUpdates = 0;
    QString iconName;
    QString toolTip;
    QString title;
    QString state;
    bool isShown = false;
    std::function<void(QPoint)> onActivated;
    QRect iconRect;
    bool popsUpMenu = false;
    QMenu* poppedUp = nullptr;
    QPoint popUpPosition;
    bool drawsExportedMenu = false;
    DBusMenuItem exportedMenu;
    int menuUpdates = 0;
    std::function<void(int)> onMenuItemChosen;
    std::function<void()> onMenuAboutToShow;
};

} // namespace nimbrel
