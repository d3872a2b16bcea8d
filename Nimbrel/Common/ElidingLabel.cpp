/*
 * Paints one line of text cut to the label's width. Each paint elides the text anew through
 * displayedText() and draws it with the flags of lineFlags(), while text() keeps the full string.
 */
#include "Nimbrel/Common/ElidingLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace nimbrel {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Alignment follows the layout, reading order follows the text: in a right-to-left layout,
// left-aligned "30 / 15 Mbps" moves to the right edge but is still forced left to right.
int ElidingLabel::lineFlags(Qt::Alignment alignment, Qt::LayoutDirection layout,
                            const QString& text) {
    const Qt::TextFlag reading =
        text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    return int(QStyle::visualAlignment(layout, alignment)) | Qt::TextSingleLine | reading;
}

QSize ElidingLabel::minimumSizeHint() const {
    // Narrow enough for an ellipsis; the width it prefers is still the whole text's.
    const QSize hint = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), hint.height()};
}

QString ElidingLabel::displayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The flags come from the full text, so cutting it cannot change its direction.
    style()->drawItemText(&painter, contentsRect(),
                          lineFlags(alignment(), layoutDirection(), text()), option.palette,
                          isEnabled(), displayedText(), foregroundRole());
}

} // namespace nimbrel
