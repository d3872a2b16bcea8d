#pragma once

#include <QString>

namespace nimbrel {

// A tooltip that reads exactly as `text` is written. Qt shows a tooltip that looks like markup
// as rich text, so a text with a name the user typed ("<b>x</b>", "R&D <fast>") goes in as
// rich text of its own: escaped, its spaces and line breaks kept. An empty text stays empty
// (no tooltip).
QString plainToolTip(const QString& text);

} // namespace nimbrel
