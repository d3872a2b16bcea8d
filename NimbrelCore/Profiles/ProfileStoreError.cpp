#include "NimbrelCore/Profiles/ProfileStoreError.h"

namespace nimbrel {

namespace {

// A string value as logs show it: in double quotes, with backslash escapes.
QString quoted(const QString& text) {
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            result += QStringLiteral("\\\"");
            break;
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
    return result + u'"';
}

} // namespace

QString ProfileStoreError::text() const {
    struct Visitor {
        QString operator()(const NewerSchema& error) const {
            return QStringLiteral("newerSchema(found: ") + QString::number(error.found) +
                   QStringLiteral(", supported: ") + QString::number(error.supported) + u')';
        }
        QString operator()(const MigrationMissing& error) const {
            return QStringLiteral("migrationMissing(from: ") + QString::number(error.from) + u')';
        }
        QString operator()(const WriteFailed& error) const {
            return QStringLiteral("writeFailed(") + quoted(error.description) + u')';
        }
    };
    return std::visit(Visitor{}, m_case);
}

} // namespace nimbrel
