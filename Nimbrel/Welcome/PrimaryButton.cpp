/*
 * Draws the whole button itself, apart from the spinner, which is a child widget. setContent()
 * stores the title and the busy state, then places the spinner. paintEvent() starts a busy title
 * from the spinner's position, so the spinner must be placed again whenever the text, the font or
 * the size changes.
 */
#include "Nimbrel/Welcome/PrimaryButton.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ProgressSpinner.h"
#include "Nimbrel/Common/TextStyles.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace nimbrel {

namespace {
// Between the spinner and the title.
constexpr int labelSpacing = 8;
} // namespace

PrimaryButton::PrimaryButton(const MotionPreference& motion, QWidget* parent)
    : QAbstractButton(parent), m_spinner(new ProgressSpinner(motion, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

QFont PrimaryButton::labelFont() const {
    return textStyles::headline(font());
}

QSize PrimaryButton::sizeHint() const {
    // 280 + 2 * (18 + 3) by 40 + 2 * 3 gives 322 x 46. The fixed size policy holds the button to
    // it in a layout.
    return {labelWidth + 2 * (horizontalPadding + focusMargin), bodyHeight + 2 * focusMargin};
}

void PrimaryButton::setContent(const QString& title, bool isBusy, bool enabled) {
    setText(title);
    m_busy = isBusy;
    setEnabled(enabled && !isBusy);
    m_spinner->setVisible(isBusy);
    // Comes after setText(), because the position is measured from the new title. A bare setText()
    // would leave the spinner where it was.
    placeSpinner();
    update();
}

bool PrimaryButton::activateAsDefault() {
    if (m_busy || !isEnabled() || !isVisible())
        return false;
    // Goes through click(), so that listeners get the same signals as from a mouse click.
    click();
    return true;
}

void PrimaryButton::placeSpinner() {
    // The spinner and the title are centred together.
    const QFontMetrics metrics(labelFont());
    // Capped at the width paintEvent() elides a busy title to; the spinner, the gap and the title
    // together never exceed 280.
    const int titleWidth = std::min(metrics.horizontalAdvance(text()),
                                    labelWidth - ProgressSpinner::side - labelSpacing);
    const int total = ProgressSpinner::side + labelSpacing + titleWidth;
    m_spinner->move((width() - total) / 2, (height() - ProgressSpinner::side) / 2);
}

void PrimaryButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

void PrimaryButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        placeSpinner();
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    // The body leaves the focus margin free: 316 x 40 within 322 x 46.
    const QRectF body =
        QRectF(rect()).adjusted(focusMargin, focusMargin, -focusMargin, -focusMargin);
    QColor fill = colors::accent(colours);
    if (isDown())
        fill = fill.darker(115);
    QColor textColor = Qt::white;
    if (!isEnabled()) {
        // A pressed-out look: the accent faded into the window.
        fill.setAlphaF(0.45f);
        textColor.setAlphaF(0.85f);
    }
    QPainterPath shape;
    shape.addRoundedRect(body, 10, 10);
    painter.fillPath(shape, fill);
    if (hasFocus()) {
        QColor ring = colors::accent(colours);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2.5));
        painter.setBrush(Qt::NoBrush);
        // Half of the 2.5 wide pen is 1.25, so the ring's outer edge touches the widget's border
        // and its inner edge stops 0.5 short of the body.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), 12, 12);
    }

    painter.setFont(labelFont());
    painter.setPen(textColor);
    const QFontMetrics metrics(labelFont());
    if (m_busy) {
        const int available = labelWidth - ProgressSpinner::side - labelSpacing;
        const QString title = metrics.elidedText(text(), Qt::ElideRight, available);
        // The title follows the spinner's actual position; left alignment keeps the pair centred
        // as placeSpinner() computed it.
        const int titleLeft = m_spinner->x() + ProgressSpinner::side + labelSpacing;
        painter.drawText(QRectF(titleLeft, body.top(), available, body.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
    } else {
        const QString title = metrics.elidedText(text(), Qt::ElideRight, labelWidth);
        painter.drawText(body, Qt::AlignCenter, title);
    }
}

} // namespace nimbrel
