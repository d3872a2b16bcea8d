/*
 * Builds gear outlines as vector paths and rasterizes them afresh for each pixel density, so the
 * 2x pixmap is drawn sharp and not scaled up from the 1x one. All sizes are fractions of the
 * requested side.
 */
#include "Nimbrel/Settings/SettingsIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace nimbrel::settingsIcons {

namespace {

// A gear of `teeth` teeth around `center`, with a round hole.
QPainterPath gearPath(QPointF center, qreal radius, int teeth) {
    QPainterPath outline;
    const qreal inner = radius * 0.78;
    const int points = teeth * 4;
    for (int index = 0; index < points; ++index) {
        // Each tooth: two points on the outer radius, two on the inner one.
        const qreal angle = 2 * std::numbers::pi * (index - 0.5) / points;
        // With 8 teeth there are 32 points, 11.25 degrees apart. Points 0 and 1 lie on the outer
        // radius at -5.625 and +5.625 degrees, so the first tooth is centred on angle 0; points 2
        // and 3 form the gap after it.
        const qreal r = (index % 4 == 0 || index % 4 == 1) ? radius : inner;
        const QPointF point(center.x() + r * std::cos(angle), center.y() + r * std::sin(angle));
        if (index == 0)
            outline.moveTo(point);
        else
            outline.lineTo(point);
    }
    outline.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(center, radius * 0.32, radius * 0.32);
    return outline.subtracted(hole);
}

QPixmap render(const QColor& color, int side, qreal ratio, bool two) {
    QPixmap pixmap(QSize(side, side) * ratio);
    // Set before the painter opens, so that drawing uses logical coordinates: side 20 at ratio 2
    // gives 40x40 pixels, still addressed as 0 to 20.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's pixels are uninitialized until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (two) {
        painter.drawPath(gearPath(QPointF(side * 0.38, side * 0.40), side * 0.36, 8));
        painter.drawPath(gearPath(QPointF(side * 0.74, side * 0.76), side * 0.22, 6));
    } else {
        painter.drawPath(gearPath(QPointF(side / 2.0, side / 2.0), side * 0.46, 8));
    }
    return pixmap;
}

QIcon icon(const QColor& color, int side, bool two) {
    QIcon result;
    result.addPixmap(render(color, side, 1.0, two));
    result.addPixmap(render(color, side, 2.0, two));
    return result;
}

} // namespace

QIcon gear(const QColor& color, int side) {
    return icon(color, side, false);
}

QIcon twoGears(const QColor& color, int side) {
    return icon(color, side, true);
}

} // namespace nimbrel::settingsIcons
