/*
 * Keeps a tool button's icon in step with its enabled state and palette: the constructor and the
 * change events both lead to updateTint(), which has the stored symbol function draw a new pixmap.
 */
#include "Nimbrel/ProfilesWindow/FooterButton.h"

#include "Nimbrel/Common/Colors.h"

#include <QEvent>

namespace nimbrel {

namespace {
constexpr int symbolSide = 16;
} // namespace

FooterButton::FooterButton(Symbol symbol, const QString& title, QWidget* parent)
    : QToolButton(parent), m_symbol(std::move(symbol)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFixedSize(26, 22);
    setIconSize(QSize(symbolSide, symbolSide));
    setFocusPolicy(Qt::NoFocus);
    setToolTip(title);
    setAccessibleName(title);
    updateTint();
}

QColor FooterButton::tint() const {
    return isEnabled() ? colors::label(palette()) : colors::tertiaryLabel(palette());
}

void FooterButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        updateTint();
    QToolButton::changeEvent(event);
}

void FooterButton::updateTint() {
    // The symbol must be callable: an empty std::function would throw here.
    const QPixmap pixmap = m_symbol(symbolSide, tint(), devicePixelRatioF());
    QIcon icon;
    // The same pixmap in both modes: the tint already says whether the button is enabled.
    icon.addPixmap(pixmap, QIcon::Normal);
    // Without this one, Qt would derive a greyed pixmap from the normal one.
    icon.addPixmap(pixmap, QIcon::Disabled);
    setIcon(icon);
}

} // namespace nimbrel
