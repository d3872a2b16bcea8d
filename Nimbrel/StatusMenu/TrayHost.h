#pragma once

#include <QIcon>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

namespace nimbrel {

// The desktop's system tray as the status item uses it: one icon with a tooltip that opens our
// own menu when clicked. The menu is popped up by us, never handed to the tray as a context menu:
// trays that export menus over D-Bus would flatten its custom rows into plain items.
class TrayHost {
public:
    virtual ~TrayHost() = default;

    // Whether a tray is there to show the icon in.
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void show() = 0;
    // Called when the user clicks the icon, with the point that was clicked.
    virtual void setOnActivated(std::function<void(QPoint anchor)> onActivated) = 0;
    // The icon's rectangle on the screen; an empty one when the tray does not tell.
    virtual QRect iconGeometry() const = 0;
    // Opens `menu` as a popup with its top-left corner at `position`.
    virtual void popUp(QMenu& menu, QPoint position) = 0;

    // The tray icon of this desktop.
    static std::unique_ptr<TrayHost> makeSystem();
};

// A fake tray for tests: keeps what it was given, and pops the menu up only when asked to.
class FakeTrayHost final : public TrayHost {
public:
    bool isAvailable() const override { return available; }
    void setIcon(const QIcon& newIcon) override {
        icon = newIcon;
        ++iconUpdates;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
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

    bool available = true;
    QIcon icon;
    int iconUpdates = 0;
    QString toolTip;
    bool isShown = false;
    std::function<void(QPoint)> onActivated;
    QRect iconRect;
    bool popsUpMenu = false;
    QMenu* poppedUp = nullptr;
    QPoint popUpPosition;
};

} // namespace nimbrel
