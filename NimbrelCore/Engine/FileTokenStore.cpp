/*
 * Keeps one unsigned 64-bit number as text in a file, with a missing file standing for no number.
 * Saving a number first creates the parent folders, then writes through a temporary file that
 * takes the old one's place at commit; saving none deletes the file. Loading decodes, trims and
 * strictly parses the content, and a failure on the way gives none without a log entry, whereas a
 * failed save is logged.
 */
#include "NimbrelCore/Engine/FileTokenStore.h"

#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Localized.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <charconv>
#include <expected>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace nimbrel {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates `directory` and any missing parents with mode 0700; directories that exist already
// are left as they are.
std::expected<void, QString> makeDirectory(const QString& directory) {
    // The loop rebuilds the path from the root, so it must be absolute and free of ".." parts:
    // "/a/b/c" is checked as "/a", "/a/b", then "/a/b/c".
    const QString absolute = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        const QByteArray native = QFile::encodeName(path);
        struct stat status {};
        if (::stat(native.constData(), &status) == 0) {
            if (S_ISDIR(status.st_mode))
                continue;
            return std::unexpected(
                localized("Could not create the folder “%1”: %2").arg(path, systemError(ENOTDIR)));
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            // Copied at once, because building the message may itself change errno.
            const int error = errno;
            return std::unexpected(
                localized("Could not create the folder “%1”: %2").arg(path, systemError(error)));
        }
        // mkdir applies the umask; the mode is set explicitly so it is exactly 0700.
        ::chmod(native.constData(), 0700);
    }
    return {};
}

// Decimal digits with an optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parseToken(const QString& text) {
    // Characters outside Latin-1 do not become digits here, so the parse below rejects them.
    QByteArray digits = text.toLatin1();
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = digits.constData() + digits.size();
    const auto [stop, error] = std::from_chars(digits.constData(), end, value);
    // Both checks are needed: 18446744073709551616 overflows and sets the error, while "42x"
    // parses as 42 but stops before the end.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

FileTokenStore::FileTokenStore(QString path) : m_path(std::move(path)) {}

std::optional<std::uint64_t> FileTokenStore::load() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A failed read can still return some bytes, and a shortened number would parse as a
    // different, valid token.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return parseToken(text.trimmed());
}

void FileTokenStore::save(std::optional<std::uint64_t> token) {
    const auto fail = [](const QString& description) {
        Log::engine().error(QStringLiteral("Could not persist pf token: ") + description);
    };

    if (!token) {
        if (!QFileInfo::exists(m_path))
            return;
        QFile file(m_path);
        if (!file.remove())
            fail(file.errorString());
        return;
    }

    if (const auto made = makeDirectory(QFileInfo(m_path).path()); !made) {
        fail(made.error());
        return;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file.errorString());
        return;
    }
    file.write(QByteArray::number(qulonglong(*token)));
    // An earlier write error also makes the commit fail, so the result of write needs no check of
    // its own; the previous file then stays in place.
    if (!file.commit())
        fail(file.errorString());
}

} // namespace nimbrel
