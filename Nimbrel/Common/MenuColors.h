#pragma once

#include <QColor>
#include <QPalette>

// The colours of menus and their custom rows, from a widget's palette so that they follow light
// and dark appearances (see Colors.h for the text and accent colours they build on).
namespace nimbrel::colors {

// The faintest fill of a control: the label colour at one tenth.
QColor quaternaryLabel(const QPalette& palette);
// Text of a control or row that cannot be used.
QColor disabledControlText(const QPalette& palette);
// Text on a highlighted menu row.
QColor selectedMenuItemText(const QPalette& palette);
// The highlight behind a selected or hovered menu row.
QColor selectedContentBackground(const QPalette& palette);
// The fill of a warning symbol.
QColor systemOrange(const QPalette& palette);

} // namespace nimbrel::colors
