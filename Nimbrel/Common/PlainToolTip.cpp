#include "Nimbrel/Common/PlainToolTip.h"

#include <QTextDocument>

namespace nimbrel {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    // Long texts (a form warning quoting what was typed) still wrap.
    return QStringLiteral("<p style=\"margin:0; white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace nimbrel
