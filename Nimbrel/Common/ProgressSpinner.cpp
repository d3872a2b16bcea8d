/*
 * Paints a ring of spokes that a timer steps round between showEvent() and hideEvent(). advance()
 * moves m_step and requests a repaint, and paintEvent() derives each spoke's brightness from that
 * step. The motion preference is kept by reference, so it must outlive the widget.
 */
#include "Nimbrel/Common/ProgressSpinner.h"

#include "Nimbrel/Common/MotionPreference.h"

#include <QPainter>
#include <QTimer>

namespace nimbrel {

namespace {
constexpr int spokes = 12;
} // namespace

ProgressSpinner::ProgressSpinner(const MotionPreference& motion, QWidget* parent)
    : QWidget(parent), m_motion(motion), m_timer(new QTimer(this)) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One turn a second.
    m_timer->setInterval(1000 / spokes);
    connect(m_timer, &QTimer::timeout, this, &ProgressSpinner::advance);
}

void ProgressSpinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

bool ProgressSpinner::isTurning() const {
    // Reports the timer, so it stays true while reduced motion holds the step still.
    return m_timer->isActive();
}

void ProgressSpinner::advance() {
    // The setting is read at every step: it can change while the spinner turns.
    if (m_motion.reduceMotion())
        return;
    m_step = (m_step + 1) % spokes;
    update();
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 0.5;
    const qreal inner = outer * 0.5;
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The brightest spoke leads; those behind it fade.
        const int behind = (m_step - spoke + spokes) % spokes;
        QColor color = base;
        // Opacity falls evenly from full to a quarter. At step 2, spoke 2 is 0 behind and keeps
        // 1.0, spoke 1 is 1 behind and gets about 0.93, and spoke 3 is 11 behind and gets 0.25.
        color.setAlphaF(base.alphaF() * float(1.0 - 0.75 * behind / (spokes - 1)));
        painter.save();
        // Angles grow clockwise from three o'clock, so the -90 puts spoke 0 at the top and spoke 3
        // at the right.
        painter.rotate(spoke * 360.0 / spokes - 90);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(inner, 0), QPointF(outer, 0));
        painter.restore();
    }
}

} // namespace nimbrel
