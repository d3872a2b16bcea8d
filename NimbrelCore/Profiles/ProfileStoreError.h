#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace nimbrel {

// Why the profiles file could not be loaded or saved. Carries no user text beyond the
// platform's message of a failed write: callers word it.
class ProfileStoreError {
public:
    // The file was written by a newer version of the application.
    struct NewerSchema {
        std::int64_t found = 0;
        std::int64_t supported = 0;
        friend bool operator==(const NewerSchema&, const NewerSchema&) = default;
    };
    // The file is older, but nothing upgrades it from this version.
    struct MigrationMissing {
        std::int64_t from = 0;
        friend bool operator==(const MigrationMissing&, const MigrationMissing&) = default;
    };
    // Writing failed; the platform's description of the failure.
    struct WriteFailed {
        QString description;
        friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
    };
    using Case = std::variant<NewerSchema, MigrationMissing, WriteFailed>;

    ProfileStoreError(Case value) : m_case(std::move(value)) {}

    static ProfileStoreError newerSchema(std::int64_t found, std::int64_t supported) {
        return ProfileStoreError(NewerSchema{found, supported});
    }
    static ProfileStoreError migrationMissing(std::int64_t from) {
        return ProfileStoreError(MigrationMissing{from});
    }
    static ProfileStoreError writeFailed(QString description) {
        return ProfileStoreError(WriteFailed{std::move(description)});
    }

    const Case& value() const { return m_case; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }

    // The form in which logs show the error: `newerSchema(found: 5, supported: 4)`,
    // `migrationMissing(from: 0)`, `writeFailed("Is a directory")`.
    QString text() const;

    friend bool operator==(const ProfileStoreError&, const ProfileStoreError&) = default;

private:
    Case m_case;
};

} // namespace nimbrel
