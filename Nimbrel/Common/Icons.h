#pragma once

#include <QColor>
#include <QPixmap>

// Small symbols drawn in code (the desktop may have no icon theme), each a square pixmap of
// `side` device-independent pixels at the given pixel ratio.
namespace nimbrel::icons {

// A plus and a minus sign for the add and remove buttons under a list.
QPixmap add(int side, const QColor& color, qreal devicePixelRatio = 1.0);
QPixmap remove(int side, const QColor& color, qreal devicePixelRatio = 1.0);
// Three dots in a circle, for a button that opens a menu of further actions.
QPixmap moreActions(int side, const QColor& color, qreal devicePixelRatio = 1.0);
// A filled warning triangle in `fill` with an exclamation mark in `mark`.
QPixmap warningTriangle(int side, const QColor& mark, const QColor& fill,
                        qreal devicePixelRatio = 1.0);

} // namespace nimbrel::icons
