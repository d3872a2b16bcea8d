/*
 * Renders a welcome symbol into an image of its own, which HeroSymbol then paints centred in its
 * taller frame, with colours read from the palette at each paint.
 */
#include "Nimbrel/Welcome/HeroSymbol.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Welcome/WelcomeAccessibility.h"

#include <QImage>
#include <QPainter>

namespace nimbrel {

QImage welcomeSymbolImage(WelcomeSymbol symbol, int side, const QColor& primary,
                          const QColor& secondary, qreal devicePixelRatio) {
    // Drawn apart from the widget: a symbol may clear pixels around its strokes.
    QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that drawing uses points: a side of 64 at a ratio of 2
    // covers 128 pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, so it must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawWelcomeSymbol(painter, symbol, QRectF(0, 0, side, side), primary, secondary);
    painter.end();
    return image;
}

HeroSymbol::HeroSymbol(WelcomeSymbol symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol) {
    setFixedSize(symbolSide, frameHeight);
    welcomeAccessibility::makeDecorative(this);
}

void HeroSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor accent = colors::accent(palette());
    const QImage image = welcomeSymbolImage(m_symbol, symbolSide, accent,
                                            hierarchicalSecondary(accent), devicePixelRatioF());
    // The frame is as wide as the symbol, and (96 - 64) / 2 puts it 16 below the top.
    painter.drawImage(QPointF(0, (frameHeight - symbolSide) / 2.0), image);
}

} // namespace nimbrel
