#pragma once

// The settings window's tab symbols, drawn in code: one gear for General, two for Advanced.

#include <QColor>
#include <QIcon>

namespace nimbrel::settingsIcons {

// Square icons of the given colour, with 1x and 2x pixmaps of `side` logical pixels.
QIcon gear(const QColor& color, int side = 20);
QIcon twoGears(const QColor& color, int side = 20);

} // namespace nimbrel::settingsIcons
