/*
 * Paints a rounded frame behind whatever its owner places on it. The two static functions turn a
 * palette into translucent white or black, paintEvent asks them anew for each paint, and
 * changeEvent requests that paint when the palette changes.
 */
#include "Nimbrel/ProfilesWindow/RoundedBoxView.h"

#include "Nimbrel/Common/Colors.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace nimbrel {

RoundedBoxView::RoundedBoxView(QWidget* parent) : QWidget(parent) {}

QColor RoundedBoxView::fillColor(const QPalette& palette) {
    QColor color = colors::isDark(palette) ? QColor(Qt::white) : QColor(Qt::black);
    // White at 0.04 or black at 0.025 leaves the background behind the box showing through.
    color.setAlphaF(colors::isDark(palette) ? 0.04f : 0.025f);
    return color;
}

QColor RoundedBoxView::borderColor(const QPalette& palette) {
    QColor color = colors::isDark(palette) ? QColor(Qt::white) : QColor(Qt::black);
    color.setAlphaF(colors::isDark(palette) ? 0.1f : 0.09f);
    return color;
}

void RoundedBoxView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border's one point lies inside the box.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, fillColor(palette()));
    painter.setPen(QPen(borderColor(palette()), 1));
    painter.drawPath(path);
}

void RoundedBoxView::changeEvent(QEvent* event) {
    // No colour is stored, so a repaint is enough.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace nimbrel
