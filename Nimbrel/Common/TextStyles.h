#pragma once

#include <QFont>

// The application's text styles. They scale with the desktop's own font, so a user's larger font
// makes every style larger.
namespace nimbrel::textStyles {

// A page's large heading (bold).
QFont largeTitle(const QFont& base);
// The subtitle under a heading.
QFont title3(const QFont& base);
// The size of a feature row's symbol.
QFont title(const QFont& base);
// Row titles: the body size, semibold.
QFont headline(const QFont& base);
// Small notes.
QFont callout(const QFont& base);

} // namespace nimbrel::textStyles
