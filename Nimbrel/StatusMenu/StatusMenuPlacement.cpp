#include "Nimbrel/StatusMenu/StatusMenuPlacement.h"

#include <QGuiApplication>

#include <algorithm>

namespace nimbrel {

StatusMenuPlacement StatusMenuPlacement::beside(QRect icon, QPoint click, QRect available,
                                                Qt::LayoutDirection direction) {
    StatusMenuPlacement placement;
    placement.direction =
        direction == Qt::LayoutDirectionAuto ? QGuiApplication::layoutDirection() : direction;
    placement.anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(click, QSize(1, 1));
    placement.available = available;
    // A panel may lie outside the available area (the desktop keeps it for itself): the room
    // is counted from the panel's edge of that area then.
    const int below = available.bottom() - std::max(placement.anchor.bottom(), available.top() - 1);
    const int above = std::min(placement.anchor.top(), available.bottom() + 1) - available.top();
    placement.opensBelow = below >= above;
    placement.room = std::clamp(placement.opensBelow ? below : above, 0, available.height());
    return placement;
}

QPoint StatusMenuPlacement::position(QSize size) const {
    int y = opensBelow ? anchor.bottom() + 1 : anchor.top() - size.height();
    const int alongLeft = anchor.left();
    const int alongRight = anchor.right() + 1 - size.width();
    int x = 0;
    if (direction == Qt::RightToLeft) {
        x = alongRight < available.left() ? alongLeft : alongRight;
        // Inside the available area; a menu larger than the area keeps to its top-right corner.
        x = std::min(std::max(x, available.left()), available.right() + 1 - size.width());
    } else {
        x = alongLeft + size.width() > available.right() + 1 ? alongRight : alongLeft;
        // Inside the available area; a menu larger than the area keeps to its top-left corner.
        x = std::max(std::min(x, available.right() + 1 - size.width()), available.left());
    }
    y = std::max(std::min(y, available.bottom() + 1 - size.height()), available.top());
    return {x, y};
}

} // namespace nimbrel
