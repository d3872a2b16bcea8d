#include "Nimbrel/Common/StatusIcon.h"

#include <QList>
#include <QPainterPathStroker>
#include <QPen>
#include <QPixmap>
#include <QTransform>

#include <array>
#include <cmath>

namespace nimbrel {

namespace {

using Icon = StatusMenuModel::Icon;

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

// The area a pen of the given width covers along `path`.
QPainterPath stroked(const QPainterPath& path, qreal width, Qt::PenCapStyle cap,
                     Qt::PenJoinStyle join = Qt::MiterJoin, const QList<qreal>& dashes = {}) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    if (!dashes.isEmpty()) {
        stroker.setDashPattern(dashes);
        stroker.setDashOffset(0);
    }
    return stroker.createStroke(path);
}

QPainterPath makeShape(Icon icon) {
    // The drawing is given with y growing upwards from the bottom of the box.
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);

    // The two lines. Dash lengths count in stroke widths: 2 points on, 2 off.
    const QList<qreal> dashes =
        icon == Icon::waitingForNetwork ? QList<qreal>{2 / 1.5, 2 / 1.5} : QList<qreal>{};
    if (icon == Icon::active || icon == Icon::waitingForNetwork) {
        shape.addPath(stroked(wave(14, 12), 1.5, Qt::RoundCap, Qt::MiterJoin, dashes));
        shape.addPath(stroked(wave(4, 6), 1.5, Qt::RoundCap, Qt::MiterJoin, dashes));
    } else {
        shape.addPath(stroked(line({2.5, 14}, {15.5, 14}), 1.5, Qt::RoundCap));
        shape.addPath(stroked(line({2.5, 4}, {15.5, 4}), 1.5, Qt::RoundCap));
    }

    // The arrow, one path stroked once.
    QPainterPath arrow(QPointF(4.5, 9));
    arrow.lineTo(14, 9);
    arrow.moveTo(12, 11);
    arrow.lineTo(14, 9);
    arrow.lineTo(12, 7);
    shape.addPath(stroked(arrow, 1.5, Qt::RoundCap, Qt::RoundJoin));

    if (icon == Icon::problem) {
        // A gap through the lines and the arrow, with the slash inside it.
        const QPainterPath slash = line({3.5, 16}, {14.5, 2});
        shape = shape.subtracted(stroked(slash, 3.5, Qt::FlatCap))
                    .united(stroked(slash, 1.5, Qt::RoundCap));
    }
    QTransform flip;
    flip.translate(0, statusIconSize);
    flip.scale(1, -1);
    return flip.map(shape);
}

// The fill rule of a shape in SVG's words.
const char* svgFillRule(const QPainterPath& shape) {
    return shape.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd";
}

// A coordinate of the SVG path, to a thousandth of a pixel.
QByteArray svgNumber(qreal value) {
    // Adding zero turns a negative zero into zero.
    return QByteArray::number(std::round(value * 1000) / 1000 + 0.0, 'g', 10);
}

QByteArray svgPathData(const QPainterPath& shape) {
    QByteArray data;
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element element = shape.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            if (i > 0)
                data += "Z";
            data += "M";
            break;
        case QPainterPath::LineToElement:
            data += "L";
            break;
        case QPainterPath::CurveToElement:
            data += "C";
            break;
        case QPainterPath::CurveToDataElement:
            data += " ";
            break;
        }
        data += svgNumber(element.x) + " " + svgNumber(element.y);
    }
    if (!data.isEmpty())
        data += "Z";
    return data;
}

} // namespace

QPainterPath statusIconShape(Icon icon) {
    // Each variant's shape is made once: the icons are drawn on every repaint of a menu row.
    static const std::array<QPainterPath, 4> shapes = {
        makeShape(Icon::off), makeShape(Icon::active), makeShape(Icon::waitingForNetwork),
        makeShape(Icon::problem)};
    switch (icon) {
    case Icon::off:
        return shapes[0];
    case Icon::active:
        return shapes[1];
    case Icon::waitingForNetwork:
        return shapes[2];
    case Icon::problem:
        return shapes[3];
    }
    return shapes[3];
}

void drawStatusIcon(QPainter& painter, Icon icon) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(statusIconShape(icon), Qt::black);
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

QImage statusIconTrayImage(Icon icon, qreal devicePixelRatio) {
    const QPainterPath shape = statusIconShape(icon);
    const int side = static_cast<int>(std::ceil(statusIconSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline: the shape widened on every side, under the glyph.
    painter.setPen(QPen(QColor::fromRgba(statusIconOutlineColor), 2 * statusIconOutlineWidth,
                        Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor::fromRgba(statusIconOutlineColor));
    painter.drawPath(shape);
    painter.fillPath(shape, QColor::fromRgba(statusIconGlyphColor));
    painter.end();
    return image;
}

QIcon statusIcon(Icon icon) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(statusIconTrayImage(icon, ratio)));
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

QByteArray statusIconSvg(Icon icon) {
    const QPainterPath shape = statusIconShape(icon);
    const QByteArray color = QColor::fromRgba(symbolicIconColor).name().toLatin1();
    const QByteArray outline = QColor::fromRgba(statusIconOutlineColor).name().toLatin1();
    const QByteArray fillRule = svgFillRule(shape);
    const QByteArray data = svgPathData(shape);
    // Hosts recolour a symbolic icon by overriding the fill of its paths, or by the colours of
    // the "current-color-scheme" stylesheet's classes; others draw it as it is, on a panel of
    // any colour. So the glyph is a path in the text class's colour, drawn over the same shape
    // stroked with a dark outline, as the tray's picture is: drawn as it is, the light glyph
    // stands out on a dark panel, its outline on a light one; a host that overrides fills keeps
    // the outline's stroke; a host with the stylesheet draws the outline in the panel's own
    // background colour, around a glyph in its text colour. The view is the 18-pixel box, which
    // holds the outline too.
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           QByteArray::number(statusIconSize) + "\" height=\"" +
           QByteArray::number(statusIconSize) + "\" viewBox=\"0 0 " +
           QByteArray::number(statusIconSize) + " " + QByteArray::number(statusIconSize) + "\">\n";
    svg += "  <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color: " +
           color + "; } .ColorScheme-Background { color: " + outline + "; }</style>\n";
    svg += "  <path class=\"ColorScheme-Background\" fill=\"currentColor\" fill-rule=\"" +
           fillRule + "\" stroke=\"currentColor\" stroke-width=\"" +
           svgNumber(2 * statusIconOutlineWidth) + "\" stroke-linejoin=\"round\" d=\"" + data +
           "\"/>\n";
    svg += "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"" + fillRule +
           "\" d=\"" + data + "\"/>\n";
    svg += "</svg>\n";
    return svg;
}

} // namespace nimbrel
