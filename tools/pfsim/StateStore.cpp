/*
 * Keeps the simulator's state as a JSON file in one directory and lets separate processes take
 * turns with it. A caller locks the store first, then loads, changes and saves; load and save do
 * not check for the lock themselves. The lock lasts until the store is destroyed, so the store
 * must outlive the whole sequence.
 */
#include "tools/pfsim/StateStore.h"

#include "NimbrelCore/Support/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::pfsim {

namespace {

QString systemError(const QString& what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

StateStore::StateStore(QString directory) : m_directory(std::move(directory)) {}

StateStore::~StateStore() {
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor); // releases the lock
}

std::expected<QString, QString> StateStore::locateDirectory() {
    std::error_code error;
    // The link names the running binary itself, whatever the working directory or the name it was
    // started by.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(QStringLiteral("cannot find the executable's location: ") +
                               QString::fromStdString(error.message()));
    return directoryBeside(QString::fromStdString(executable.parent_path().string()));
}

QString StateStore::directoryBeside(const QString& executableDirectory) {
    const QString marker = executableDirectory + u'/' + QString::fromLatin1(markerDirectoryName);
    // Only a directory counts as the marker; a plain file of that name leads to the installed
    // location.
    if (QFileInfo(marker).isDir())
        return marker;
    return QString::fromLatin1(installedDirectory);
}

QString StateStore::statePath() const {
    return m_directory + QStringLiteral("/state.json");
}

std::expected<void, QString> StateStore::lock() {
    const QByteArray directory = QFile::encodeName(m_directory);
    // An existing directory is the normal case after the first run. Only the last path component
    // is created, so the parent must exist.
    if (::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(systemError(QStringLiteral("cannot create ") + m_directory, errno));

    const QString lockPath = m_directory + QStringLiteral("/state.lock");
    const int descriptor = ::open(QFile::encodeName(lockPath).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return std::unexpected(systemError(QStringLiteral("cannot open ") + lockPath, errno));
    int result = 0;
    do {
        // Waits until another holder lets go; a signal that interrupts the wait only restarts it.
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Closing may overwrite errno, so the reason is kept first.
        const int error = errno;
        ::close(descriptor);
        return std::unexpected(systemError(QStringLiteral("cannot lock ") + lockPath, error));
    }
    m_lockDescriptor = descriptor;
    return {};
}

std::expected<PfsimState, QString> StateStore::load() const {
    QFile file(statePath());
    // No file yet means a first run, which starts from the default state: no tokens held and the
    // next one numbered 1.
    if (!file.exists())
        return PfsimState{};
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(
            QStringLiteral("cannot read %1: %2").arg(statePath(), file.errorString()));
    auto state = decodeJson<PfsimState>(file.readAll());
    if (!state)
        return std::unexpected(
            QStringLiteral("%1 is unreadable: %2").arg(statePath(), state.error().description()));
    return *state;
}

std::expected<void, QString> StateStore::save(const PfsimState& state) const {
    const auto bytes = encodeJson(state, JsonFormat::pretty);
    if (!bytes)
        return std::unexpected(bytes.error().description());
    QSaveFile file(statePath());
    // QSaveFile writes to a temporary file and replaces the old one on commit, so a failed or
    // short write leaves the previous state in place. That replacement is also why the lock sits
    // on a file of its own.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return std::unexpected(
            QStringLiteral("cannot write %1: %2").arg(statePath(), file.errorString()));
    return {};
}

} // namespace nimbrel::pfsim
