/*
 * Draws the round profile icon with vector painting, either live in a widget or once into an
 * image. Both ways end in drawProfileRowIcon, which picks the colours from the flags and the
 * palette, fills the circle and then strokes the glyph inside it, so a widget and an image with
 * equal flags look alike. The widget holds just the three flags and repaints when one of them
 * changes.
 */
#include "Nimbrel/StatusMenu/ProfileRowIcon.h"

#include "Nimbrel/Common/Colors.h"

#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace nimbrel {

namespace {

// The opacity of a disabled icon.
constexpr qreal disabledOpacity = 0.45;

} // namespace

void drawWaveGlyph(QPainter& painter, const QColor& color, const QRectF& rect) {
    // The width alone sets the scale; the height only places the bottom edge. The row icon passes
    // a 16-point square at (5, 5), so u is about 0.89 and grid point (9, 12) lands at about (13,
    // 10.3).
    const qreal u = rect.width() / 18;
    // A point of the 18 x 18 grid, whose y grows upwards from the rectangle's bottom edge.
    const auto at = [&](qreal x, qreal y) {
        return QPointF(rect.left() + x * u, rect.top() + rect.height() - y * u);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    QPainterPath waves(at(1.5, 15));
    waves.cubicTo(at(6, 15), at(6, 12), at(9, 12));
    waves.cubicTo(at(12, 12), at(12, 15), at(16.5, 15));
    waves.moveTo(at(1.5, 3));
    waves.cubicTo(at(6, 3), at(6, 6), at(9, 6));
    waves.cubicTo(at(12, 6), at(12, 3), at(16.5, 3));
    painter.setPen(QPen(color, 2.1 * u, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.drawPath(waves);

    QPainterPath arrow(at(3.5, 9));
    arrow.lineTo(at(14.5, 9));
    arrow.moveTo(at(11.8, 11.7));
    arrow.lineTo(at(14.5, 9));
    arrow.lineTo(at(11.8, 6.3));
    painter.setPen(QPen(color, 2.1 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
    painter.restore();
}

bool drawProfileRowIcon(QPainter& painter, bool isActive, bool isSelected, bool isEnabled,
                        const QRectF& rect, const QPalette& palette) {
    // Active wins over selected for the circle, while the glyph below looks at the selection
    // alone: an active but unselected icon gets the accent circle with a translucent
    // label-coloured glyph.
    const QColor fill = isActive     ? colors::accent(palette)
                        : isSelected ? colors::systemGray(palette)
                                     : colors::quaternaryLabel(palette);
    QColor glyph = Qt::white;
    if (!isSelected) {
        glyph = colors::label(palette);
        glyph.setAlphaF(0.7f);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied, so that an opacity set by the caller still counts: 0.5 becomes 0.225. The glyph
    // inherits it through the painter's saved state.
    if (!isEnabled)
        painter.setOpacity(painter.opacity() * disabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect);
    drawWaveGlyph(painter, glyph, rect.adjusted(5, 5, -5, -5));
    painter.restore();
    return true;
}

ProfileRowIconView::ProfileRowIconView(QWidget* parent) : QWidget(parent) {
    setFixedSize(profileRowIconSize, profileRowIconSize);
}

void ProfileRowIconView::setFlags(bool isActive, bool isSelected, bool isEnabled) {
    if (isActive == m_isActive && isSelected == m_isSelected && isEnabled == m_isEnabled)
        return;
    m_isActive = isActive;
    m_isSelected = isSelected;
    m_isEnabled = isEnabled;
    update();
}

void ProfileRowIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawProfileRowIcon(painter, m_isActive, m_isSelected, m_isEnabled,
                       QRectF(0, 0, profileRowIconSize, profileRowIconSize), palette());
}

QImage profileRowIconImage(bool isActive, bool isSelected, bool isEnabled, const QPalette& palette,
                           qreal devicePixelRatio) {
    // Rounded up so that a fractional ratio cuts nothing off: 26 at 1.25 is 32.5, which gives 33
    // pixels. With the ratio set on the image, painting still uses 26-point coordinates.
    const int side = static_cast<int>(std::ceil(profileRowIconSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has uninitialised pixels, and the circle leaves the corners untouched.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawProfileRowIcon(painter, isActive, isSelected, isEnabled,
                       QRectF(0, 0, profileRowIconSize, profileRowIconSize), palette);
    painter.end();
    return image;
}

} // namespace nimbrel
