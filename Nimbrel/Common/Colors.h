#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// The one palette of the application: the system's semantic colours, taken from a widget's palette
// so that they follow light and dark appearances. Qt 6.4 has no accent colour and no colour-scheme
// hint: the accent is the palette's highlight, and a palette is dark when its window colour is
// darker than mid-grey.
namespace nimbrel::colors {

bool isDark(const QPalette& palette);

QColor accent(const QPalette& palette);
// Primary, secondary and tertiary text.
QColor label(const QPalette& palette);
QColor secondaryLabel(const QPalette& palette);
QColor tertiaryLabel(const QPalette& palette);
QColor systemRed(const QPalette& palette);
QColor systemGreen(const QPalette& palette);
QColor systemGray(const QPalette& palette);
// The fill of a warning symbol, and the disc of a step that needs attention.
QColor systemOrange(const QPalette& palette);

// The faintest fill of a control: the label colour at one tenth.
QColor quaternaryLabel(const QPalette& palette);
// Text of a control or row that cannot be used: the palette's own disabled text, or the label
// colour faded when the palette's disabled text is its normal one.
QColor disabledControlText(const QPalette& palette);
// Text on a highlighted menu row.
QColor selectedMenuItemText(const QPalette& palette);
// The thin lines between things, such as the welcome checklist's connectors and the border of a
// step that has not started.
QColor separator(const QPalette& palette);

// The contrast ratio of two opaque colours as WCAG defines it, from 1 (the same) to 21 (black on
// white).
double contrastRatio(const QColor& a, const QColor& b);
// The colour nearest to `background` with at least `ratio` contrast against it: towards black, or
// towards white on a background too dark for anything darker to stand out that much.
QColor outlineAgainst(const QColor& background, double ratio);
// The outline that shows where a control ends, on the palette's window: at least 3:1 against it,
// with a margin for the faint fills that group controls on the window.
QColor controlOutline(const QPalette& palette);
// What controlOutline() asks of an outline against the window.
inline constexpr double controlOutlineContrast = 3.6;

// Draws a widget's text in `color`, whatever role its parent gives it (window or view text).
void setTextColor(QWidget* widget, const QColor& color);

} // namespace nimbrel::colors
