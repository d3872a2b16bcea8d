/*
 * Replaces each special character in a single pass over the input, so the ampersand of an inserted
 * entity is not escaped a second time.
 */
#include "Platform/Desktop/MarkupText.h"

namespace nimbrel {

QString escapedForMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        if (character == u'&')
            escaped += QStringLiteral("&amp;");
        else if (character == u'<')
            escaped += QStringLiteral("&lt;");
        else if (character == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += character;
    }
    return escaped;
}

} // namespace nimbrel
