/*
 * Turns the bytes of an exported profile into a real file that a drag can hand over. A write makes
 * the shared private folder if there is none yet, then a numbered subfolder, then the file, and
 * only a file that was fully committed joins the queue of kept drags. That queue decides which
 * subfolder is removed next and is what files() reports, whereas contains() looks at a path's
 * location alone.
 */
#include "Nimbrel/ProfilesWindow/ProfileDragFiles.h"

#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Support/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace nimbrel {

namespace {

constexpr QFile::Permissions ownerOnlyFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

// canonicalFilePath() is empty for a path that does not exist; the absolute path, with links
// unresolved, stands in then.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved;
}

} // namespace

ProfileDragFiles::ProfileDragFiles() = default;
ProfileDragFiles::~ProfileDragFiles() = default;

QString ProfileDragFiles::fileName(const QString& profileName) {
    QString name = profileName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString ending = QLatin1Char('.') + ProfileTransfer::fileExtension;
    // The ending takes 15 bytes, which leaves 240 for the name: of 100 characters of three bytes
    // each, the first 80 are kept.
    const qsizetype room = maximumFileNameBytes - ending.toUtf8().size();
    if (name.toUtf8().size() <= room)
        return name + ending;
    // Whole characters (grapheme clusters) only: a cut inside one would leave half a letter.
    QString kept;
    qsizetype bytes = 0;
    for (const QString& grapheme : text::graphemes(name)) {
        const qsizetype size = grapheme.toUtf8().size();
        if (bytes + size > room)
            break;
        kept += grapheme;
        bytes += size;
    }
    return kept + ending;
}

std::expected<void, QString> ProfileDragFiles::makeFolder() {
    if (m_folder)
        return {};
    // QTemporaryDir makes the folder with mode 0700 under a name no other process can guess.
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/nimbrel-drag-XXXXXX"));
    if (!folder->isValid())
        return std::unexpected(folder->errorString());
    QFile::setPermissions(folder->path(), ownerOnlyFolder);
    m_folder = std::move(folder);
    return {};
}

std::expected<QString, QString> ProfileDragFiles::write(const QString& profileName,
                                                        const QByteArray& data) {
    if (auto made = makeFolder(); !made)
        return std::unexpected(made.error());

    // The counter advances even when the folder cannot be made, so no number is tried twice.
    const QString dragFolder = m_folder->path() + QLatin1Char('/') + QString::number(m_nextDrag++);
    if (!QDir().mkdir(dragFolder, ownerOnlyFolder))
        return std::unexpected(QStringLiteral("Cannot make the folder %1").arg(dragFolder));
    const QString path = dragFolder + QLatin1Char('/') + fileName(profileName);

    QSaveFile file(path);
    // The chain stops at the first failure, and a short write counts as one. Permissions are set
    // before commit() renames the file into place, so it never appears under its final name with
    // wider ones.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() &&
                         file.setPermissions(ownerOnlyFile) && file.commit();
    if (!written) {
        // The error text is taken before cancelWriting() and the clean-up; removing the subfolder
        // leaves nothing of a failed drag behind.
        const QString error = file.errorString();
        file.cancelWriting();
        QDir(dragFolder).removeRecursively();
        return std::unexpected(error);
    }

    m_drags.push_back({dragFolder, path});
    while (m_drags.size() > keptDrags) {
        QDir(m_drags.front().folder).removeRecursively();
        m_drags.pop_front();
    }
    return path;
}

bool ProfileDragFiles::contains(const QString& path) const {
    if (!m_folder)
        return false;
    // The closing slash keeps out a sibling folder whose name merely begins the same, and the drag
    // folder itself.
    const QString root = canonical(m_folder->path()) + QLatin1Char('/');
    return canonical(path).startsWith(root);
}

std::deque<QString> ProfileDragFiles::files() const {
    std::deque<QString> result;
    for (const Drag& drag : m_drags)
        result.push_back(drag.file);
    return result;
}

QString ProfileDragFiles::folder() const {
    return m_folder ? m_folder->path() : QString();
}

} // namespace nimbrel
