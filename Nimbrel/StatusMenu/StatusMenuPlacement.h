#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace nimbrel {

// Where the status menu opens: beside the tray icon, never over it, inside the available area
// of the icon's screen, on the side of the icon (below or above) with more room. The menu is
// never taller than that room; its list of profiles scrolls instead.
struct StatusMenuPlacement {
    // `icon` is the icon's rectangle on the screen; when the tray does not tell it (an empty
    // rectangle), the point that was clicked stands for it. `direction` is the menu's layout
    // direction; Qt::LayoutDirectionAuto takes the application's.
    static StatusMenuPlacement beside(QRect icon, QPoint click, QRect available,
                                      Qt::LayoutDirection direction = Qt::LayoutDirectionAuto);

    // The icon's rectangle, or the clicked point as a rectangle of one pixel.
    QRect anchor;
    QRect available;
    bool opensBelow = true;
    // A right-to-left menu lines up with the icon's right edge, as Qt places its own popups.
    Qt::LayoutDirection direction = Qt::LeftToRight;
    // The tallest the menu may be.
    int room = 0;

    // The top-left corner of a menu of `size`: against the icon's bottom (or top) edge, aligned
    // with its leading edge (or its trailing edge where the screen ends), inside the available
    // area.
    QPoint position(QSize size) const;
};

} // namespace nimbrel
