#include "Nimbrel/Common/StatusIcon.h"

#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include <cmath>

namespace nimbrel {

namespace {

using Icon = StatusMenuModel::Icon;

QPen stroke(qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join = Qt::MiterJoin) {
    QPen pen(Qt::black, width, Qt::SolidLine, cap, join);
    return pen;
}

QPainterPath line(QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

// A wave from x 2.5 to 15.5 around the line y = edge, dipping towards y = dip in the middle.
QPainterPath wave(qreal edge, qreal dip) {
    QPainterPath path(QPointF(2.5, edge));
    path.cubicTo(QPointF(6.5, edge), QPointF(6, dip), QPointF(9, dip));
    path.cubicTo(QPointF(12, dip), QPointF(11.5, edge), QPointF(15.5, edge));
    return path;
}

} // namespace

void drawStatusIcon(QPainter& painter, Icon icon) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The drawing is given with y growing upwards from the bottom of the box.
    painter.translate(0, statusIconSize);
    painter.scale(1, -1);

    // The two lines.
    QPen linePen = stroke(1.5, Qt::RoundCap);
    if (icon == Icon::waitingForNetwork) {
        // Dash lengths of a QPen count in pen widths: 2 points on, 2 off.
        linePen.setDashPattern({2 / 1.5, 2 / 1.5});
        linePen.setDashOffset(0);
    }
    painter.setPen(linePen);
    if (icon == Icon::active || icon == Icon::waitingForNetwork) {
        painter.drawPath(wave(14, 12));
        painter.drawPath(wave(4, 6));
    } else {
        painter.drawPath(line({2.5, 14}, {15.5, 14}));
        painter.drawPath(line({2.5, 4}, {15.5, 4}));
    }

    // The arrow, one path stroked once.
    QPainterPath arrow(QPointF(4.5, 9));
    arrow.lineTo(14, 9);
    arrow.moveTo(12, 11);
    arrow.lineTo(14, 9);
    arrow.lineTo(12, 7);
    painter.setPen(stroke(1.5, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);

    if (icon == Icon::problem) {
        const QPainterPath slash = line({3.5, 16}, {14.5, 2});
        // Cut a gap through the lines and the arrow, then draw the slash inside it.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(stroke(3.5, Qt::FlatCap));
        painter.drawPath(slash);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(stroke(1.5, Qt::RoundCap));
        painter.drawPath(slash);
    }
    painter.restore();
}

QImage statusIconImage(Icon icon, qreal devicePixelRatio) {
    const int side = static_cast<int>(std::ceil(statusIconSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawStatusIcon(painter, icon);
    painter.end();
    return image;
}

QImage tintedTemplate(const QImage& templateImage, const QColor& color) {
    QImage tinted = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // Source-atop keeps each pixel's coverage and replaces its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), tinted.deviceIndependentSize()), color);
    painter.end();
    return tinted;
}

QIcon statusIcon(Icon icon, const QColor& color) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(tintedTemplate(statusIconImage(icon, ratio), color)));
    return result;
}

QString statusIconName(Icon icon) {
    switch (icon) {
    case Icon::off:
        return QStringLiteral("nimbrel-status-off-symbolic");
    case Icon::active:
        return QStringLiteral("nimbrel-status-active-symbolic");
    case Icon::waitingForNetwork:
        return QStringLiteral("nimbrel-status-waiting-symbolic");
    case Icon::problem:
        return QStringLiteral("nimbrel-status-problem-symbolic");
    }
    return QStringLiteral("nimbrel-status-problem-symbolic");
}

} // namespace nimbrel
