/*
 * Paints the welcome window's symbols as vector shapes. drawWelcomeSymbol maps a 24-unit grid onto
 * the caller's box and hands over to one function per symbol, each of which works purely in grid
 * units. Those functions change pen, brush and composition mode freely, because the save and
 * restore around them give the painter back as it was. A new symbol needs an enumerator, a drawing
 * function and a case in the switch.
 */
#include "Nimbrel/Welcome/WelcomeSymbols.h"

#include <QPainterPath>
#include <QPen>

namespace nimbrel {

namespace {

// Symbols are drawn on a 24 x 24 grid.
constexpr qreal grid = 24;

// The width is in grid units and scales with the box: a width of 2 becomes 4 pixels in a 48-pixel
// box. Round caps add half the width beyond each end of a line.
QPen strokePen(const QColor& color, qreal width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawSpeedometer(QPainter& p, const QColor& primary, const QColor& secondary) {
    // The centre is (12, 13) and the radius 9.5, so the inner edge of the 2-unit stroke lies 8.5
    // from the centre.
    const QRectF dial(2.5, 3.5, 19, 19);
    p.setPen(strokePen(primary, 2));
    p.setBrush(Qt::NoBrush);
    // The dial opens at the bottom: 225° to -45°, in sixteenths of a degree.
    p.drawArc(dial, 225 * 16, -270 * 16);
    // Tick marks along the inside of the dial.
    p.setPen(strokePen(secondary, 1.6));
    const QPointF centre = dial.center();
    // Six ticks, 45° apart. With its round cap a tick reaches 7.6 + 0.8 = 8.4 from the centre,
    // just short of the dial's stroke.
    for (int degrees : {210, 165, 120, 75, 30, -15}) {
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        // Positive angles turn clockwise here because y grows downwards, so the sign is flipped to
        // match drawArc's counter-clockwise degrees. The tick at 120 ends near (8.2, 6.4), up and
        // to the left. The point is rotated first and moved to the centre afterwards, although
        // translate() is called first.
        turn.rotate(-degrees);
        p.drawLine(turn.map(QPointF(6.3, 0)), turn.map(QPointF(7.6, 0)));
    }
    // The needle, pointing up and to the right, and its hub.
    p.setPen(strokePen(primary, 2.2));
    QTransform needle;
    needle.translate(centre.x(), centre.y());
    needle.rotate(-50);
    p.drawLine(centre, needle.map(QPointF(6.5, 0)));
    p.setPen(Qt::NoPen);
    p.setBrush(primary);
    p.drawEllipse(centre, 1.9, 1.9);
}

void drawClockArrow(QPainter& p, const QColor& primary, const QColor& secondary) {
    const QRectF ring(3, 3, 18, 18);
    p.setBrush(Qt::NoBrush);
    // A ring turning counter-clockwise, open at the upper left where its arrowhead sits.
    p.setPen(strokePen(primary, 2));
    // A negative span runs clockwise: from 120° through 300° to 180°, which leaves a 60° gap for
    // the arrowhead.
    p.drawArc(ring, 120 * 16, -300 * 16);
    QPainterPath head;
    head.moveTo(3.2, 5.6);
    head.lineTo(7.9, 4.9);
    head.lineTo(4.6, 9.6);
    head.closeSubpath();
    // Outlining the filled triangle in its own colour rounds the corners and widens it by half a
    // unit.
    p.setPen(strokePen(primary, 1));
    p.setBrush(primary);
    p.drawPath(head);
    // The clock's hands.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(secondary, 1.8));
    p.drawLine(QPointF(12, 12), QPointF(12, 7.4));
    p.drawLine(QPointF(12, 12), QPointF(15.2, 14));
}

void drawAntennaSlash(QPainter& p, const QColor& primary, const QColor& secondary) {
    p.setBrush(Qt::NoBrush);
    // The mast and the waves on both sides of it.
    p.setPen(strokePen(primary, 2));
    p.drawLine(QPointF(12, 12), QPointF(12, 21));
    p.setPen(Qt::NoPen);
    p.setBrush(primary);
    p.drawEllipse(QPointF(12, 10), 1.9, 1.9);
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(secondary, 1.8));
    const QPointF centre(12, 10);
    for (qreal radius : {4.5, 8.0}) {
        const QRectF arc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        // On each radius, 90° centred on the left (135° to 225°) and then 90° centred on the right
        // (-45° to 45°).
        p.drawArc(arc, 135 * 16, 90 * 16);
        p.drawArc(arc, -45 * 16, 90 * 16);
    }
    // The slash, with a gap cut on either side so that it reads over the waves.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Clear erases to transparent whatever lies under the stroke, a background painted earlier
    // included. The 4.2-wide cut under the 2-wide slash leaves a gap of 1.1 on each side.
    p.setPen(strokePen(Qt::black, 4.2));
    p.drawLine(QPointF(4, 3), QPointF(20, 21));
    // Without going back to SourceOver the slash itself would erase instead of paint.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(strokePen(primary, 2));
    p.drawLine(QPointF(4, 3), QPointF(20, 21));
}

void drawTrayArrow(QPainter& p, const QColor& primary, const QColor& secondary) {
    // A screen, its panel along the top, and an arrow pointing up to the panel.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(primary, 2));
    p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(secondary);
    // Fits the inside of the outline: its stroke reaches 1 unit inwards, so the free area starts
    // at (3.5, 5) and is 17 wide.
    p.drawRect(QRectF(3.5, 5, 17, 3.2));
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(primary, 2));
    p.drawLine(QPointF(12, 17), QPointF(12, 11));
    p.drawLine(QPointF(9.2, 13.6), QPointF(12, 10.8));
    p.drawLine(QPointF(14.8, 13.6), QPointF(12, 10.8));
}

void drawLockShield(QPainter& p, const QColor& primary, const QColor& secondary) {
    QPainterPath shield;
    shield.moveTo(12, 1.5);
    shield.cubicTo(15, 3.3, 18, 4.2, 21, 4.5);
    // The left half mirrors the right one about x = 12, so paired x values add up to 24 (21 and 3,
    // 18.5 and 5.5). Change both together.
    shield.cubicTo(21, 13, 18.5, 19.2, 12, 22.5);
    shield.cubicTo(5.5, 19.2, 3, 13, 3, 4.5);
    shield.cubicTo(6, 4.2, 9, 3.3, 12, 1.5);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(secondary);
    p.drawPath(shield);
    // The lock: its shackle and body.
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(primary, 2));
    p.drawArc(QRectF(8.9, 6.4, 6.2, 6.6), 0, 180 * 16);
    // The legs start at the arc's mid-height, 6.4 + 3.3 = 9.7, and end inside the body, which
    // starts at 11.2, so no gap shows.
    p.drawLine(QPointF(8.9, 9.7), QPointF(8.9, 11.8));
    p.drawLine(QPointF(15.1, 9.7), QPointF(15.1, 11.8));
    p.setPen(Qt::NoPen);
    p.setBrush(primary);
    p.drawRoundedRect(QRectF(7.6, 11.2, 8.8, 7), 1.5, 1.5);
}

void drawCheckmarkCircle(QPainter& p, const QColor& mark, const QColor& disc) {
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(mark, 2.4));
    QPainterPath check;
    check.moveTo(7.2, 12.4);
    check.lineTo(10.6, 15.8);
    check.lineTo(16.9, 8.6);
    p.drawPath(check);
}

void drawExclamationCircle(QPainter& p, const QColor& mark, const QColor& disc) {
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(strokePen(mark, 2.6));
    p.drawLine(QPointF(12, 6.6), QPointF(12, 13.2));
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawEllipse(QPointF(12, 17.1), 1.6, 1.6);
}

} // namespace

QColor hierarchicalSecondary(const QColor& color) {
    QColor secondary = color;
    // Halves the colour's own alpha instead of setting a fixed one: 0.8 becomes 0.4, so a
    // translucent colour keeps its proportion.
    secondary.setAlphaF(color.alphaF() * 0.5f);
    return secondary;
}

void drawWelcomeSymbol(QPainter& painter, WelcomeSymbol symbol, const QRectF& box,
                       const QColor& primary, const QColor& secondary) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // Scaling after the translation puts grid (0, 0) at the box's top left and (24, 24) at its
    // bottom right.
    painter.scale(box.width() / grid, box.height() / grid);
    switch (symbol) {
    case WelcomeSymbol::speedometer:
        drawSpeedometer(painter, primary, secondary);
        break;
    case WelcomeSymbol::clockArrow:
        drawClockArrow(painter, primary, secondary);
        break;
    case WelcomeSymbol::antennaSlash:
        drawAntennaSlash(painter, primary, secondary);
        break;
    case WelcomeSymbol::trayArrow:
        drawTrayArrow(painter, primary, secondary);
        break;
    case WelcomeSymbol::lockShield:
        drawLockShield(painter, primary, secondary);
        break;
    case WelcomeSymbol::checkmarkCircle:
        drawCheckmarkCircle(painter, primary, secondary);
        break;
    case WelcomeSymbol::exclamationCircle:
        drawExclamationCircle(painter, primary, secondary);
        break;
    }
    painter.restore();
}

} // namespace nimbrel
