/*
 * Describes the profile file type once for the whole process and derives file filters, name checks
 * and export names from it.
 */
#include "Nimbrel/ProfilesWindow/ProfileFileType.h"

#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

const ProfileFileType& profileFileType() {
    static const ProfileFileType type{
        ProfileTransfer::typeIdentifier,
        QStringLiteral("application/x-nimbrel-profile"),
        QStringLiteral("application/json"),
        ProfileTransfer::fileExtension,
    };
    return type;
}

QString ProfileFileType::nameFilter() const {
    return localized("Nimbrel Profiles (%1)").arg(QStringLiteral("*.") + suffix);
}

bool ProfileFileType::matches(const QString& fileName) const {
    const QString ending = QLatin1Char('.') + suffix;
    // The name must be longer than the ending, so a bare ".nimbrelprofile" does not match. Only
    // the file name is lowered here, so the suffix itself has to be lower case.
    return fileName.size() > ending.size() && fileName.toLower().endsWith(ending);
}

QString proposedExportName(const QString& profileName) {
    QString name = profileName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name;
}

} // namespace nimbrel
