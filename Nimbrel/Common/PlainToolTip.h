#pragma once

#include <QString>

namespace nimbrel {

// A tooltip that reads exactly as `text` is written. Qt shows a tooltip that looks like markup
// as rich text, so such a text (with a name the user typed: "<b>x</b>", "R&D <fast>", "&lt;")
// goes in as rich text of its own: escaped, its spaces and line breaks kept. Any other text,
// the empty one (no tooltip) included, is passed on as it is.
QString plainToolTip(const QString& text);

} // namespace nimbrel
