#pragma once

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRectF>

namespace nimbrel {

// Paints the square badge of a profile into `rect`: a rounded square in the accent colour for
// the active profile, grey otherwise, with the status icon (conditioning for the active
// profile, off for any other) in white, inset by 7 points. Returns true.
bool drawProfileTile(QPainter& painter, bool active, const QRectF& rect, const QPalette& palette);

// The tile as an image of `side` points at the given pixel ratio.
QImage profileTileImage(bool active, int side, const QPalette& palette,
                        qreal devicePixelRatio = 1.0);

} // namespace nimbrel
