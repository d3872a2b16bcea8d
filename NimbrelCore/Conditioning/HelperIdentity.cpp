/*
 * Builds the two requirement texts from one template, so they differ only in the program
 * identifier they name.
 */
#include "NimbrelCore/Conditioning/HelperIdentity.h"

#ifndef NIMBREL_TEAM_IDENTIFIER
#error "NIMBREL_TEAM_IDENTIFIER is set when the build is configured"
#endif

namespace nimbrel::HelperIdentity {

namespace {

// For "com.ostrivane.nimbrel" the middle part reads: identifier "com.ostrivane.nimbrel". The
// identifier and team are inserted unescaped, so neither may contain a quote.
QString requirement(const QString& identifier) {
    const QChar quote(u'"');
    return QStringLiteral("anchor apple generic and identifier ") + quote + identifier + quote +
           QStringLiteral(" and certificate leaf[subject.OU] = ") + quote + teamIdentifier() +
           quote;
}

} // namespace

// The value is a local static, so the returned reference stays valid between calls.
const QString& teamIdentifier() {
    static const QString value = QStringLiteral(NIMBREL_TEAM_IDENTIFIER);
    return value;
}

// Built once, on first use, and kept for the life of the process.
const QString& clientRequirement() {
    static const QString text = requirement(appBundleIdentifier);
    return text;
}

const QString& helperRequirement() {
    static const QString text = requirement(helperIdentifier);
    return text;
}

} // namespace nimbrel::HelperIdentity
