#pragma once

#include "NimbrelCore/Profiles/ProfileTransfer.h"

#include <QByteArray>
#include <QString>

#include <expected>

namespace nimbrel {

// Reads a file chosen for import, with bounds: only a regular file is read (a pipe, a device
// or a folder with the profile extension is refused at once, never waited on), and at most
// `limit` + 1 bytes of it, so that an oversized file is read no further than needed for the
// import to refuse it as too large. Nothing is mapped into memory.
//
// Fails with the text to show the user.
std::expected<QByteArray, QString>
readProfileFile(const QString& path, qsizetype limit = ProfileTransfer::maximumFileSize);

} // namespace nimbrel
