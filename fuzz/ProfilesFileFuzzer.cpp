// The profiles file: whatever a file holds, loading it either refuses it (newer or unknown
// schema, the file untouched) or yields a library; a library saved loads back equal, and the
// file it was loaded from, when written back after a migration, loads as it is.

#include "NimbrelCore/Profiles/ProfileStore.h"
#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace nimbrel;

namespace {

// In memory when possible: one file is written and read per input.
QTemporaryDir& folder() {
    static QTemporaryDir directory(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/nimbrel-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/nimbrel-fuzz-XXXXXX"));
    return directory;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the file can be written");
    fuzz::check(file.write(bytes) == bytes.size(), "the whole file is written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    const fuzz::LogForgetter forgetter;
    const QString directory = folder().path();
    // Unreadable files are moved aside under a new name; start each input afresh.
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(directory + u'/' + name);

    const QString path = directory + QStringLiteral("/Profiles.json");
    const QByteArray bytes = fuzz::bytesOf(data, size);
    write(path, bytes);
    const ProfileStore store(path);
    const auto loaded = store.load();
    if (!loaded) {
        QFile file(path);
        fuzz::check(file.open(QIODevice::ReadOnly) && file.readAll() == bytes,
                    "a refused file is left untouched");
        return 0;
    }
    if (loaded->outcome.is<ProfileStore::LoadOutcome::Migrated>()) {
        // Written back as the current schema: it now loads as it is.
        const auto again = store.load();
        fuzz::check(again && again->outcome == ProfileStore::LoadOutcome::loaded(),
                    "a migrated file loads as it is");
        fuzz::check(again->library == loaded->library, "a migrated file loads back equal");
    }

    fuzz::check(store.save(loaded->library).has_value(), "a loaded library can be saved");
    const auto reloaded = store.load();
    fuzz::check(reloaded && reloaded->outcome == ProfileStore::LoadOutcome::loaded(),
                "a saved library loads as it is");
    fuzz::check(reloaded->library == loaded->library, "a saved library loads back equal");
    return 0;
}
