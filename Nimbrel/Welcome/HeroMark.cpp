/*
 * Paints a white glyph on a rounded square of the accent colour. The widget's paintEvent() and
 * image() both go through paintMark(), so the two show the same mark. The shadow is a graphics
 * effect on the widget, which is why image() comes out without it.
 */
#include "Nimbrel/Welcome/HeroMark.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/Welcome/WelcomeAccessibility.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace nimbrel {

HeroMark::HeroMark(StatusMenuModel::Icon icon, QWidget* parent) : QWidget(parent), m_icon(icon) {
    setFixedSize(side, side);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    welcomeAccessibility::makeDecorative(this);
}

void HeroMark::paintMark(QPainter& painter, qreal devicePixelRatio) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), 22, 22);
    painter.fillPath(square, colors::accent(palette()));
    // The glyph is drawn at the size it is shown, so that it stays sharp when stretched.
    const qreal scale = devicePixelRatio * glyphSide / statusIconSize;
    const QImage glyph = tintedTemplate(statusIconImage(m_icon, scale), Qt::white);
    // (96 - 64) / 2 leaves 16 on each side. The target rectangle fixes the glyph at 64 x 64
    // whatever its pixel size, so the scale above affects only sharpness.
    const qreal inset = (side - glyphSide) / 2.0;
    painter.drawImage(QRectF(inset, inset, glyphSide, glyphSide), glyph);
}

QImage HeroMark::image(qreal devicePixelRatio) const {
    QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // At a ratio of 2 the image has 192 x 192 pixels, yet paintMark() still draws in 96 x 96
    // units.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintMark(painter, devicePixelRatio);
    painter.end();
    return image;
}

void HeroMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, devicePixelRatioF());
}

} // namespace nimbrel
