#pragma once

#include "NimbrelCore/Support/Json.h"

#include <QString>

#include <optional>

namespace nimbrel {

// Which build of the helper a process or a file is.
struct HelperBuildIdentity {
    QString version; // "CFBundleShortVersionString" of the build, "?" when it has none
    QString build;   // "CFBundleVersion" of the build, "?" when it has none
    // SHA-256 of the executable file, lower-case hexadecimal; absent when it cannot be read.
    std::optional<QString> codeHash;
    // Absolute path of the executable with symbolic links resolved; absent when unknown.
    std::optional<QString> executablePath;

    // "1.0 (1)", followed by a space and the first 12 characters of the hash when there is one.
    QString description() const;

    // The identity of this process's own executable. Never fails.
    static HelperBuildIdentity current();

    // The identity of the helper copy that the application installation at `bundlePath` ships,
    // or none when that copy is missing or cannot be read.
    //
    // On this system the application's installation prefix stands for its bundle: the
    // application is `<bundle>/bin/nimbrel` and the helper copy is
    // `<bundle>/embeddedHelperPath()`, by default "libexec/nimbrel/com.ostrivane.nimbrel.helper".
    // The helper's service runs that very file, so a healthy helper reports the copy's path.
    static std::optional<HelperBuildIdentity> embeddedHelper(const QString& bundlePath);
    // The installation of this build, fixed when the build is configured.
    static QString applicationBundlePath();
    // Where the helper copy lies inside a bundle, relative to it.
    static QString embeddedHelperPath();

    static HelperBuildIdentity readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const HelperBuildIdentity&, const HelperBuildIdentity&) = default;
};

} // namespace nimbrel
