#include "Nimbrel/Common/PlainToolTip.h"

#include <QTextDocument>

namespace nimbrel {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"margin:0; white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace nimbrel
