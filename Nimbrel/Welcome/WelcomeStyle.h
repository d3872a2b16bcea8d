#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The text styles and the colours of the welcome window that Nimbrel/Common has no name for.
// Text styles scale with the desktop's own font, so a user's larger font makes every style
// larger.
namespace nimbrel::welcomeStyle {

// The page's large heading (bold).
QFont largeTitle(const QFont& base);
// The subtitle under a heading.
QFont title3(const QFont& base);
// The size of a feature row's symbol.
QFont title(const QFont& base);
// Row titles: the body size, semibold.
QFont headline(const QFont& base);
// Small notes.
QFont callout(const QFont& base);

// The thin lines between things: the checklist's connectors and the border of a step that has
// not started.
QColor separator(const QPalette& palette);
// The disc of a step that needs attention.
QColor orange(const QPalette& palette);

} // namespace nimbrel::welcomeStyle
