#pragma once

#include <QString>

namespace nimbrel {

// A tooltip that shows `text` exactly as it is. Qt shows a tooltip that looks like rich text
// ("<b>x</b>", "&lt;") as rich text: such a text is escaped and marked as rich text, keeping its
// spaces and line breaks; any other text is shown as it is and is left alone.
QString plainToolTip(const QString& text);

} // namespace nimbrel
