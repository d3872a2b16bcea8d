/*
 * Identifies a helper build by the version and build in its embedded information, the SHA-256 of
 * its file and its path, and carries that identity as JSON. The identity of the running process is
 * filled as far as possible, with unreadable parts marked or left out. The shipped copy is
 * stricter: without a readable file to hash there is no identity at all.
 */
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"

#include "NimbrelCore/Conditioning/EmbeddedInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#ifndef NIMBREL_BUNDLE_PATH
#error "NIMBREL_BUNDLE_PATH is set when the build is configured"
#endif
#ifndef NIMBREL_EMBEDDED_HELPER_PATH
#error "NIMBREL_EMBEDDED_HELPER_PATH is set when the build is configured"
#endif

namespace nimbrel {

namespace {

const QString ownExecutable = QStringLiteral("/proc/self/exe");

// A missing key and a value of another type end alike: the number 1 gives "?", just as no entry
// does.
QString infoString(const QJsonObject& info, const QString& key) {
    const QJsonValue value = info.value(key);
    return value.isString() ? value.toString() : QStringLiteral("?");
}

// Lower-case hexadecimal SHA-256 of the file; none when it cannot be read.
std::optional<QString> fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end; a read error yields no hash rather than the hash of a part.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// The path the kernel reports for this process's executable.
std::optional<QString> ownExecutablePath() {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    // readlink() cuts a long target without an error, so a result that fills all 4096 bytes may be
    // incomplete and counts as unknown. It adds no terminating zero either, hence the truncation
    // to the returned length.
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    const QString path = QFile::decodeName(target);
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty when nothing exists at the reported path; the kernel's text is
    // then kept, only tidied.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

} // namespace

QString HelperBuildIdentity::description() const {
    QString text = version + QStringLiteral(" (") + build + u')';
    if (codeHash)
        text += u' ' + codeHash->left(12);
    return text;
}

HelperBuildIdentity HelperBuildIdentity::current() {
    // The running image: /proc/self/exe still opens it after the file on disk was replaced.
    const QJsonObject info = EmbeddedInfo::read(ownExecutable);
    // The hash is read through the same link as the information, so both describe the running
    // image and not a file that has since taken its place.
    return HelperBuildIdentity{
        .version = infoString(info, QStringLiteral("CFBundleShortVersionString")),
        .build = infoString(info, QStringLiteral("CFBundleVersion")),
        .codeHash = fileHash(ownExecutable),
        .executablePath = ownExecutablePath(),
    };
}

std::optional<HelperBuildIdentity> HelperBuildIdentity::embeddedHelper(const QString& bundlePath) {
    const QString path = QDir(bundlePath).filePath(embeddedHelperPath());
    const QFileInfo file(path);
    if (!file.isFile())
        return std::nullopt;
    // Hashed before the information is read: a failure here ends the call, whereas missing
    // information only turns version and build into "?".
    auto hash = fileHash(path);
    if (!hash)
        return std::nullopt;
    const QJsonObject info = EmbeddedInfo::read(path);
    return HelperBuildIdentity{
        .version = infoString(info, QStringLiteral("CFBundleShortVersionString")),
        .build = infoString(info, QStringLiteral("CFBundleVersion")),
        .codeHash = std::move(hash),
        .executablePath = file.canonicalFilePath(),
    };
}

QString HelperBuildIdentity::applicationBundlePath() {
    return QStringLiteral(NIMBREL_BUNDLE_PATH);
}

QString HelperBuildIdentity::embeddedHelperPath() {
    return QStringLiteral(NIMBREL_EMBEDDED_HELPER_PATH);
}

HelperBuildIdentity HelperBuildIdentity::readJson(JsonReader& reader) {
    HelperBuildIdentity identity;
    // On this early return version and build are empty strings, not "?", and hash and path are
    // absent.
    if (!reader.expectObject())
        return identity;
    identity.version = reader.string(u"version");
    identity.build = reader.string(u"build");
    identity.codeHash = reader.optionalString(u"codeHash");
    identity.executablePath = reader.optionalString(u"executablePath");
    return identity;
}

QJsonValue HelperBuildIdentity::toJson() const {
    QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("build"), build}};
    // Absent values are left out instead of written as null.
    if (codeHash)
        object.insert(QStringLiteral("codeHash"), *codeHash);
    if (executablePath)
        object.insert(QStringLiteral("executablePath"), *executablePath);
    return object;
}

} // namespace nimbrel
