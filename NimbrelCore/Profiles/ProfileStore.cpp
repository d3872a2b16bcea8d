#include "NimbrelCore/Profiles/ProfileStore.h"

#include "NimbrelCore/Profiles/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>
#include <utility>

namespace nimbrel {

namespace {

const QString schemaVersionKey = QStringLiteral("schemaVersion");

// Something at `path`, also a symbolic link that leads nowhere.
bool isTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// ---- Envelope

ProfileStore::Envelope ProfileStore::Envelope::readJson(JsonReader& reader) {
    Envelope envelope;
    envelope.schemaVersion = reader.integer<std::int64_t>(schemaVersionKey);
    envelope.library = reader.decode<ProfileLibrary>(u"library");
    return envelope;
}

namespace {

// The envelope's members, taken by reference: a save must not copy the whole library.
void writeEnvelope(JsonWriter& writer, std::int64_t schemaVersion, const ProfileLibrary& library,
                   ProfileLibrary::EncodedProfiles* encoded) {
    writer.beginObject();
    writer.key(u"library");
    library.writeJson(writer, encoded);
    writer.key(schemaVersionKey).integer(schemaVersion);
    writer.endObject();
}

} // namespace

void ProfileStore::Envelope::writeJson(JsonWriter& writer) const {
    writeEnvelope(writer, schemaVersion, library, nullptr);
}

// ---- ProfileStore

ProfileStore::ProfileStore(QString fileURL, const Clock& clock)
    : ProfileStore(std::move(fileURL), currentSchemaVersion, defaultMigrations(), clock) {}

ProfileStore::ProfileStore(QString fileURL, std::int64_t schemaVersion, Migrations migrations,
                           const Clock& clock)
    : m_fileURL(std::move(fileURL)), m_schemaVersion(schemaVersion),
      m_migrations(std::move(migrations)), m_clock(&clock) {}

QString ProfileStore::defaultFileURL() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Nimbrel/Profiles.json");
}

ProfileStore::Migrations ProfileStore::defaultMigrations() {
    // Versions 1 to 3 lack only members that read as their defaults, so raising the version
    // number is the whole upgrade.
    const Migration unchanged = [](QJsonObject&) -> std::expected<void, QString> { return {}; };
    return {{1, unchanged}, {2, unchanged}, {3, unchanged}};
}

std::expected<ProfileStore::LoadResult, ProfileStoreError> ProfileStore::load() const {
    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_fileURL))
            return LoadResult{ProfileLibrary(), LoadOutcome::created()};
        return recoverUnreadableFile();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return recoverUnreadableFile();
    file.close();

    const auto parsed = JsonReader::parse(bytes);
    if (!parsed || !parsed->isObject() || parsed->toObject().isEmpty())
        return recoverUnreadableFile();
    QJsonObject object = parsed->toObject();
    // Whole numbers only: 4.0 is version 4; "4", 4.5, true and numbers beyond 64 bits are not
    // versions at all.
    JsonReader versionReader(object.value(schemaVersionKey));
    const std::int64_t found = versionReader.asInt64();
    if (!versionReader.ok())
        return recoverUnreadableFile();

    if (found > m_schemaVersion)
        return std::unexpected(ProfileStoreError::newerSchema(found, m_schemaVersion));
    for (std::int64_t version = found; version < m_schemaVersion;) {
        const auto migration = m_migrations.find(version);
        if (migration == m_migrations.end() || !migration->second)
            return std::unexpected(ProfileStoreError::migrationMissing(version));
        if (!migration->second(object))
            return recoverUnreadableFile();
        ++version;
        object.insert(schemaVersionKey, qint64(version));
    }

    // The (migrated) object is decoded as it is: writing it out and parsing it again would
    // give the same values at three times the cost.
    auto envelope = decodeJson<Envelope>(QJsonValue(object));
    if (!envelope)
        return recoverUnreadableFile();

    if (found == m_schemaVersion)
        return LoadResult{std::move(envelope->library), LoadOutcome::loaded()};

    Log::profiles().notice(QStringLiteral("Migrated profiles from schema %1 to %2")
                               .arg(QString::number(found), QString::number(m_schemaVersion)));
    if (auto saved = save(envelope->library); !saved)
        return std::unexpected(saved.error());
    return LoadResult{std::move(envelope->library), LoadOutcome::migrated(found)};
}

ProfileStore::LoadResult ProfileStore::recoverUnreadableFile() const {
    // "Profiles (unreadable 2025-03-07T142509).json" beside the file, in UTC; on a name clash
    // "Profiles (unreadable 2025-03-07T142509) 2.json", then 3 and so on.
    const QString stamp =
        QLocale::c().toString(m_clock->now().toDateTime(), u"yyyy-MM-dd'T'HHmmss");
    const QString folder = QFileInfo(m_fileURL).path();
    QString moveError;
    for (qint64 number = 1;; ++number) {
        const QString suffix = number == 1 ? QString() : u' ' + QString::number(number);
        const QString backup = folder + QStringLiteral("/Profiles (unreadable ") + stamp + u')' +
                               suffix + QStringLiteral(".json");
        if (isTaken(backup))
            continue;
        // QFile::rename never replaces an existing file, so an earlier backup survives even
        // when its name is taken after the check above.
        QFile file(m_fileURL);
        if (file.rename(backup)) {
            Log::profiles().error(QStringLiteral("Profiles file was unreadable; moved to %1")
                                      .arg(QFileInfo(backup).fileName()));
            return {ProfileLibrary(), LoadOutcome::recoveredFromCorruption(backup)};
        }
        moveError = file.errorString();
        if (!isTaken(backup))
            break;
    }
    // The only copy of the user's profiles stays where it is; the caller must not save over it.
    Log::profiles().fault(
        QStringLiteral("Profiles file was unreadable and could not be moved aside: %1")
            .arg(moveError));
    return {ProfileLibrary(), LoadOutcome::recoveredFromCorruption(std::nullopt)};
}

std::expected<void, ProfileStoreError> ProfileStore::save(const ProfileLibrary& library) const {
    const auto fail = [](const QString& description) {
        Log::profiles().error(QStringLiteral("Saving profiles failed: %1").arg(description));
        return std::unexpected(ProfileStoreError::writeFailed(description));
    };

    std::error_code folderError;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(QFileInfo(m_fileURL).path()).toStdString()),
        folderError);
    if (folderError)
        return fail(QString::fromLocal8Bit(folderError.message()));

    JsonWriter writer(JsonFormat::pretty);
    writer.reuse(std::exchange(m_buffer, {}));
    writeEnvelope(writer, m_schemaVersion, library, &m_encodedProfiles);
    auto bytes = writer.takeBytes();
    if (!bytes)
        return fail(bytes.error().description());
    // Kept once the file is written, whether or not that worked.
    const auto keep = qScopeGuard([&] { m_buffer = std::move(*bytes); });

    QSaveFile file(m_fileURL);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(*bytes) != bytes->size()) {
        const QString description = file.errorString();
        file.cancelWriting();
        return fail(description);
    }
    if (!file.commit())
        return fail(file.errorString());
    return {};
}

} // namespace nimbrel
