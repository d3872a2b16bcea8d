#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace nimbrel {

// The side of the status icon's square, in device-independent pixels.
inline constexpr int statusIconSize = 18;

// The icon of one variant as one area to fill, in the 18 x 18 box with y growing downwards:
// two lines (waves while conditioning, dashed while waiting for a network) crossed by an arrow,
// and for `problem` a slash with an empty gap around it. Drawn images and the installed SVG
// icons all fill this one shape.
QPainterPath statusIconShape(StatusMenuModel::Icon icon);

// Draws the icon of one variant in black into the 18 x 18 box at the painter's origin.
void drawStatusIcon(QPainter& painter, StatusMenuModel::Icon icon);

// The icon as a template image: black on transparent, 18 x 18 at the given pixel ratio, to be
// tinted for its background with tintedTemplate().
QImage statusIconImage(StatusMenuModel::Icon icon, qreal devicePixelRatio = 1.0);

// A template image with every opaque pixel in `color`, keeping the template's alpha.
QImage tintedTemplate(const QImage& templateImage, const QColor& color);

// The icon for a tray, at pixel ratios 1 and 2 so that it stays sharp on either kind of screen.
// A tray shows it on a panel of any colour and tints nothing, so the glyph is light with a dark
// outline: the glyph stands out on a dark panel, its outline on a light one.
QIcon statusIcon(StatusMenuModel::Icon icon);

// One picture of statusIcon(): the light glyph over its dark outline, 18 x 18 at the given pixel
// ratio.
QImage statusIconTrayImage(StatusMenuModel::Icon icon, qreal devicePixelRatio = 1.0);

// The glyph and outline colours of the tray icon.
inline constexpr QRgb statusIconGlyphColor = 0xffffffff;
inline constexpr QRgb statusIconOutlineColor = 0xff000000;
// How far the outline reaches beyond the glyph, in device-independent pixels.
inline constexpr qreal statusIconOutlineWidth = 1.0;

// The themed name of each variant's icon, installed as a symbolic SVG in hicolor: panels that
// draw icons by name (StatusNotifierItem hosts) find it there, and some recolour it to their
// text colour while others draw it as it is.
QString statusIconName(StatusMenuModel::Icon icon);

// The glyph's colour in the symbolic icons as written; hosts that recolour replace it with their
// text colour.
inline constexpr QRgb symbolicIconColor = 0xffbebebe;

// The symbolic SVG document of one variant in the 18 x 18 view: statusIconShape() as one path in
// the colour that hosts replace, over the same shape stroked with the dark outline of
// statusIcon(), which hosts keep.
QByteArray statusIconSvg(StatusMenuModel::Icon icon);

} // namespace nimbrel
