#include "Nimbrel/Common/Colors.h"

namespace nimbrel::colors {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

QColor label(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.55 : 0.5);
}

QColor tertiaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.25 : 0.26);
}

QColor systemRed(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor systemGreen(const QPalette& palette) {
    return isDark(palette) ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor systemGray(const QPalette&) {
    return QColor(142, 142, 147);
}

QColor systemOrange(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor quaternaryLabel(const QPalette& palette) {
    return withAlpha(label(palette), 0.1);
}

QColor disabledControlText(const QPalette& palette) {
    return palette.color(QPalette::Disabled, QPalette::WindowText);
}

QColor selectedMenuItemText(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::HighlightedText);
}

QColor separator(const QPalette& palette) {
    return withAlpha(label(palette), isDark(palette) ? 0.2 : 0.15);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace nimbrel::colors
