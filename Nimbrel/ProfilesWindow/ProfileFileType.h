#pragma once

#include <QString>

namespace nimbrel {

// The type of exported profile files: a JSON document with the extension "nimbrelprofile",
// known to the desktop as the MIME type application/x-nimbrel-profile (a kind of
// application/json, declared by the installed shared-mime-info entry).
struct ProfileFileType {
    QString identifier;     // the type's identifier in the export document's world
    QString mimeType;       // "application/x-nimbrel-profile"
    QString parentMimeType; // "application/json"
    QString suffix;         // "nimbrelprofile", lower case, no dot

    // The filter of open and save panels: "Nimbrel Profiles (*.nimbrelprofile)".
    QString nameFilter() const;
    // Whether a file name ends in the profile extension, compared in lower case.
    bool matches(const QString& fileName) const;
};

// The one profile file type of the process.
const ProfileFileType& profileFileType();

// The file name proposed for exporting a profile: its name with every "/" made "-" (the
// extension is the panel's to add).
QString proposedExportName(const QString& profileName);

} // namespace nimbrel
