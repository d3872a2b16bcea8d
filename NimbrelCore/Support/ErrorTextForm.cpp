/*
 * Puts text in double quotes and escapes it, so that a value with line breaks stays on one log
 * line.
 */
#include "NimbrelCore/Support/ErrorTextForm.h"

namespace nimbrel::errorText {

QString quoted(QStringView text) {
    QString result;
    // Covers the text and its two quotes; each escape needs one unit more.
    result.reserve(text.size() + 2);
    result += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            result += QStringLiteral("\\\"");
            break;
        // Keeps a real backslash followed by n distinct from an escaped line break.
        case u'\\':
            result += QStringLiteral("\\\\");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        default:
            result += c;
        }
    }
    result += u'"';
    return result;
}

} // namespace nimbrel::errorText
