/*
 * Paints small symbols in code. Each public function hands a drawing lambda to drawn(), which
 * prepares a transparent pixmap, runs the lambda at once and returns the result; nothing is
 * cached, so every call paints afresh. Positions and lengths are fractions of `side`, while the
 * line symbols keep a pen width fixed in points.
 */
#include "Nimbrel/Common/Icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace nimbrel::icons {

namespace {

// A transparent pixmap of `side` points whose painter works in points.
QPixmap drawn(int side, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw) {
    // Rounded up so that a fractional ratio cannot cut off an edge: side 15 at ratio 1.5 needs
    // 22.5 pixels and gets 23.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // Must come before the painter is opened, so that at ratio 2 a side of 16 covers 32 pixels but
    // is still drawn as 0 to 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return pixmap;
}

} // namespace

QPixmap add(int side, const QColor& color, qreal devicePixelRatio) {
    return drawn(side, devicePixelRatio, [&](QPainter& painter) {
        const qreal middle = side / 2.0;
        const qreal arm = side * 0.3;
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(middle - arm, middle), QPointF(middle + arm, middle));
        painter.drawLine(QPointF(middle, middle - arm), QPointF(middle, middle + arm));
    });
}

QPixmap remove(int side, const QColor& color, qreal devicePixelRatio) {
    return drawn(side, devicePixelRatio, [&](QPainter& painter) {
        const qreal middle = side / 2.0;
        const qreal arm = side * 0.3;
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(middle - arm, middle), QPointF(middle + arm, middle));
    });
}

QPixmap moreActions(int side, const QColor& color, qreal devicePixelRatio) {
    return drawn(side, devicePixelRatio, [&](QPainter& painter) {
        const qreal middle = side / 2.0;
        const qreal radius = side * 0.4;
        painter.setPen(QPen(color, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(middle, middle), radius, radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // For side 20 the dots have radius 1.4 and centres at 6.2, 10 and 13.8, well inside the
        // ring of radius 8.
        const qreal dot = side * 0.07;
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(middle + i * side * 0.19, middle), dot, dot);
    });
}

QPixmap warningTriangle(int side, const QColor& mark, const QColor& fill, qreal devicePixelRatio) {
    return drawn(side, devicePixelRatio, [&](QPainter& painter) {
        const qreal s = side;
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.08);
        triangle.lineTo(s * 0.97, s * 0.9);
        triangle.lineTo(s * 0.03, s * 0.9);
        triangle.closeSubpath();
        // The outline has the fill's own colour: its round joins soften the three corners.
        painter.setPen(QPen(fill, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(fill);
        painter.drawPath(triangle);
        // The round caps lengthen the bar by 0.06 of the side, to 0.66, which leaves a narrow gap
        // above the dot's top at 0.685.
        painter.setPen(QPen(mark, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.75), s * 0.065, s * 0.065);
    });
}

} // namespace nimbrel::icons
