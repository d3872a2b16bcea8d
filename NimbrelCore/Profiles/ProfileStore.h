#pragma once

#include "NimbrelCore/Profiles/ProfileLibrary.h"
#include "NimbrelCore/Profiles/ProfileStoreError.h"
#include "NimbrelCore/Support/Clock.h"
#include "NimbrelCore/Support/Json.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace nimbrel {

// The user's profile library in one JSON file, "Profiles.json". Files of older schemas are
// upgraded through a table of migrations and written back; files of newer schemas are refused
// untouched; an unreadable file is moved aside under a new name rather than overwritten. Every
// save rewrites the whole file atomically.
//
// A plain value: it holds its configuration and what its last save wrote (so that the next save
// encodes only the profiles that changed, into memory already in use), and both operations run
// synchronously on the caller's thread.
class ProfileStore {
public:
    // The schema this build writes and fully understands.
    static constexpr std::int64_t currentSchemaVersion = 4;

    // Turns the top-level object of a file of one schema version into the next version, in
    // place; an error makes the file count as unreadable.
    using Migration = std::function<std::expected<void, QString>(QJsonObject&)>;
    using Migrations = std::map<std::int64_t, Migration>;

    // The top level of the file: {"library": {...}, "schemaVersion": 4}.
    struct Envelope {
        std::int64_t schemaVersion = currentSchemaVersion;
        ProfileLibrary library;

        static Envelope readJson(JsonReader& reader);
        void writeJson(JsonWriter& writer) const;
        QJsonValue toJson() const { return jsonValue(*this); }

        friend bool operator==(const Envelope&, const Envelope&) = default;
    };

    // What load() found.
    class LoadOutcome {
    public:
        // An older schema, upgraded and written back; the version found.
        struct Migrated {
            std::int64_t from = 0;
            friend bool operator==(const Migrated&, const Migrated&) = default;
        };
        // The file could not be read; an empty library is in use. The file was moved to
        // `backupURL`; when it could not be moved, there is no backup, the file is still in
        // place, and it must not be written over.
        struct RecoveredFromCorruption {
            std::optional<QString> backupURL;
            friend bool operator==(const RecoveredFromCorruption&,
                                   const RecoveredFromCorruption&) = default;
        };
        // The file was read as it is.
        struct Loaded {
            friend bool operator==(const Loaded&, const Loaded&) = default;
        };
        // There was no file; nothing was written.
        struct Created {
            friend bool operator==(const Created&, const Created&) = default;
        };
        using Case = std::variant<Migrated, RecoveredFromCorruption, Loaded, Created>;

        LoadOutcome(Case value) : m_case(std::move(value)) {}

        static LoadOutcome migrated(std::int64_t from) { return LoadOutcome(Migrated{from}); }
        static LoadOutcome recoveredFromCorruption(std::optional<QString> backupURL) {
            return LoadOutcome(RecoveredFromCorruption{std::move(backupURL)});
        }
        static LoadOutcome loaded() { return LoadOutcome(Loaded{}); }
        static LoadOutcome created() { return LoadOutcome(Created{}); }

        const Case& value() const { return m_case; }
        template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }
        template <typename T> const T* get() const { return std::get_if<T>(&m_case); }

        friend bool operator==(const LoadOutcome&, const LoadOutcome&) = default;

    private:
        Case m_case;
    };

    struct LoadResult {
        ProfileLibrary library;
        LoadOutcome outcome;

        friend bool operator==(const LoadResult&, const LoadResult&) = default;
    };

    // The current schema with the default migrations (1 to 2, 2 to 3 and 3 to 4 change
    // nothing but the version: members that older files lack read as their defaults).
    explicit ProfileStore(QString fileURL, const Clock& clock = SystemClock::shared());
    ProfileStore(QString fileURL, std::int64_t schemaVersion, Migrations migrations,
                 const Clock& clock = SystemClock::shared());

    // "Nimbrel/Profiles.json" in the user's data folder (~/.local/share).
    static QString defaultFileURL();
    static Migrations defaultMigrations();

    const QString& fileURL() const { return m_fileURL; }
    std::int64_t schemaVersion() const { return m_schemaVersion; }

    // Reads the library. Fails only for a newer schema, a missing migration, or a failed
    // write-back after a migration; the file is left untouched by the first two.
    std::expected<LoadResult, ProfileStoreError> load() const;
    // Writes the whole library atomically, creating the folder when needed.
    std::expected<void, ProfileStoreError> save(const ProfileLibrary& library) const;

private:
    LoadResult recoverUnreadableFile() const;

    QString m_fileURL;
    std::int64_t m_schemaVersion = currentSchemaVersion;
    // The profiles as the last save wrote them: most saves change one profile or none.
    mutable ProfileLibrary::EncodedProfiles m_encodedProfiles;
    // The bytes of the last file written, whose memory the next save writes into.
    mutable QByteArray m_buffer;
    Migrations m_migrations;
    const Clock* m_clock = nullptr;
};

} // namespace nimbrel
