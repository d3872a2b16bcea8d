/*
 * Paints the badge of a profile, either straight into a given painter or into a new transparent
 * image through that same painting, so both look alike. Rectangles are in points; only the bitmaps
 * are sized in device pixels.
 */
#include "Nimbrel/ProfilesWindow/ProfileTile.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/StatusIcon.h"

#include <QPainterPath>

#include <cmath>

namespace nimbrel {

bool drawProfileTile(QPainter& painter, bool active, const QRectF& rect, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath square;
    square.addRoundedRect(rect, 9, 9);
    painter.fillPath(square, active ? colors::accent(palette) : colors::systemGray(palette));

    // The glyph is drawn at the scale it is shown at, so that it stays sharp.
    const QRectF glyphRect = rect.adjusted(7, 7, -7, -7);
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A 32-point tile leaves a glyph 18 points wide, so on a device of ratio 2 the ratio is 36 /
    // statusIconSize.
    const qreal ratio = scale * glyphRect.width() / statusIconSize;
    const QImage glyph =
        statusIconImage(active ? StatusMenuModel::Icon::active : StatusMenuModel::Icon::off, ratio);
    painter.drawImage(glyphRect, tintedTemplate(glyph, Qt::white));
    painter.restore();
    return true;
}

QImage profileTileImage(bool active, int side, const QPalette& palette, qreal devicePixelRatio) {
    // Rounded up so that a fractional size keeps its last pixel: 33 points at 1.5 make 50 pixels,
    // not 49.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawProfileTile(painter, active, QRectF(0, 0, side, side), palette);
    painter.end();
    return image;
}

} // namespace nimbrel
