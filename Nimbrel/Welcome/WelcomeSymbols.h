#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace nimbrel {

// The symbols of the welcome window, drawn in code (the desktop may have no icon theme).
enum class WelcomeSymbol {
    speedometer,       // a gauge with its needle: bandwidth
    clockArrow,        // a clock in a turning arrow: latency
    antennaSlash,      // radio waves, struck through: lost packets
    trayArrow,         // a screen with its panel and an arrow up to it: the tray menu
    lockShield,        // a shield with a lock: the privileged helper
    checkmarkCircle,   // a filled disc with a check mark: a step done
    exclamationCircle, // a filled disc with an exclamation mark: a step that failed
};

// Draws `symbol` into the square `box`. Line symbols draw their main strokes in `primary` and
// their supporting parts in `secondary` (the hierarchical look: usually `primary` at half
// strength); the two filled circles draw the disc in `secondary` and the mark in `primary`.
void drawWelcomeSymbol(QPainter& painter, WelcomeSymbol symbol, const QRectF& box,
                       const QColor& primary, const QColor& secondary);

// `color` at the strength of a symbol's supporting parts.
QColor hierarchicalSecondary(const QColor& color);

} // namespace nimbrel
