#pragma once

#include <QColor>
#include <QPalette>

// The system's semantic colours, taken from a widget's palette so that they follow light and
// dark appearances. Qt 6.4 has no accent colour and no colour-scheme hint: the accent is the
// palette's highlight, and a palette is dark when its window colour is darker than mid-grey.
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

} // namespace nimbrel::colors
