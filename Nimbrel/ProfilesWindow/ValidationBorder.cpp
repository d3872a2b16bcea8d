/*
 * Lays a transparent child over a control and strokes a red outline just inside its edge. The
 * constructor hides it and watches the parent's resizes; setBorderWidth() then decides both
 * thickness and visibility.
 */
#include "Nimbrel/ProfilesWindow/ValidationBorder.h"

#include "Nimbrel/Common/Colors.h"

#include <QEvent>
#include <QPainter>

namespace nimbrel {

namespace {

constexpr double cornerRadius = 5;

} // namespace

ValidationBorder::ValidationBorder(QWidget* control) : QWidget(control) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    control->installEventFilter(this);
    hide();
}

void ValidationBorder::setBorderWidth(int width) {
    if (width == m_borderWidth)
        return;
    m_borderWidth = width;
    // Zero hides the overlay; raise() then puts it above children the control gained since it was
    // made.
    setVisible(width > 0);
    raise();
    update();
}

QColor ValidationBorder::borderColor() const {
    QColor color = colors::systemRed(palette());
    color.setAlphaF(0.6f);
    return color;
}

bool ValidationBorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ValidationBorder::paintEvent(QPaintEvent*) {
    if (m_borderWidth <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so a width of 3 needs an inset of 1.5 to stay within the
    // widget.
    const double inset = m_borderWidth / 2.0;
    painter.setPen(QPen(borderColor(), m_borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius,
                            cornerRadius);
}

} // namespace nimbrel
