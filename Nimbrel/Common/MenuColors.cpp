/*
 * Derives each colour from the palette passed in and stores nothing, so callers must ask again
 * after a palette change.
 */
#include "Nimbrel/Common/MenuColors.h"

#include "Nimbrel/Common/Colors.h"

namespace nimbrel::colors {

QColor quaternaryLabel(const QPalette& palette) {
    QColor color = label(palette);
    // Replaces the label colour's alpha instead of scaling it.
    color.setAlphaF(0.1f);
    return color;
}

QColor disabledControlText(const QPalette& palette) {
    QColor color = label(palette);
    color.setAlphaF(0.25f);
    return color;
}

QColor selectedMenuItemText(const QPalette& palette) {
    // Naming the Active group keeps the colour the same in an unfocused window.
    return palette.color(QPalette::Active, QPalette::HighlightedText);
}

QColor selectedContentBackground(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor systemOrange(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

} // namespace nimbrel::colors
