/*
 * Words a store error for logs by visiting its variant, so an alternative added to the variant
 * fails to compile until it gets a text here.
 */
#include "NimbrelCore/Profiles/ProfileStoreError.h"

#include "NimbrelCore/Support/ErrorTextForm.h"

namespace nimbrel {

using errorText::quoted;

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
            // The platform's message goes through quoted, which sets it off from the form around
            // it.
            return QStringLiteral("writeFailed(") + quoted(error.description) + u')';
        }
    };
    return std::visit(Visitor{}, m_case);
}

} // namespace nimbrel
