#pragma once

#include <QJsonObject>
#include <QString>

// A program's information dictionary ("CFBundleShortVersionString", "CFBundleVersion", ...),
// carried inside its executable as a JSON object in the ELF section named `sectionName`, so that
// another program can read a build's version from the file without running it.
//
// The helper executable gets the section by linking the `nimbrel_helper_info` object library
// (HelperInfo/HelperInfo.cpp).
namespace nimbrel::EmbeddedInfo {

inline constexpr char sectionName[] = "nimbrel_info";

// The dictionary embedded in the executable file at `path`. Empty when the file cannot be read,
// is not an ELF file of this machine's class and byte order, has no such section, or the
// section does not hold a JSON object.
QJsonObject read(const QString& path);

} // namespace nimbrel::EmbeddedInfo
