#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QString>

namespace nimbrel {

// The side of the status icon's square, in device-independent pixels.
inline constexpr int statusIconSize = 18;

// Draws the icon of one variant in black into the 18 x 18 box at the painter's origin: two
// lines (waves while conditioning, dashed while waiting for a network) crossed by an arrow,
// and for `problem` a slash with a transparent gap around it. The painter's device needs an
// alpha channel for the gap.
void drawStatusIcon(QPainter& painter, StatusMenuModel::Icon icon);

// The icon as a template image: black on transparent, 18 x 18 at the given pixel ratio, to be
// tinted for its background with tintedTemplate().
QImage statusIconImage(StatusMenuModel::Icon icon, qreal devicePixelRatio = 1.0);

// A template image with every opaque pixel in `color`, keeping the template's alpha.
QImage tintedTemplate(const QImage& templateImage, const QColor& color);

// The icon for a tray, which does not tint templates: drawn in `color` (the palette's text
// colour) at pixel ratios 1 and 2, so that it stays sharp on either kind of screen.
QIcon statusIcon(StatusMenuModel::Icon icon, const QColor& color);

// The themed name of each variant's icon, installed as a symbolic SVG in hicolor: panels that
// draw icons by name (StatusNotifierItem hosts) recolour symbolic icons to their text colour.
QString statusIconName(StatusMenuModel::Icon icon);

} // namespace nimbrel
