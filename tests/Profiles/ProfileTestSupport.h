#pragma once

#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "NimbrelCore/Support/Clock.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <ostream>

namespace nimbrel {

// Readable failure messages for issues.
inline void PrintTo(const ProfileField& field, std::ostream* out) {
    static const char* const names[] = {"name",       "bandwidth",    "delay",
                                        "packetLoss", "destinations", "port"};
    *out << names[field.value().index()];
    if (const auto direction = field.direction())
        *out << "(" << rawValue(*direction).toStdString() << ")";
}

inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
    PrintTo(issue.field, out);
    *out << ": " << issue.message.toStdString();
}

inline void PrintTo(const ProfileStoreError& error, std::ostream* out) {
    *out << error.text().toStdString();
}

inline void PrintTo(const ProfileStore::LoadOutcome& outcome, std::ostream* out) {
    static const char* const names[] = {"migrated", "recoveredFromCorruption", "loaded", "created"};
    *out << names[outcome.value().index()];
    if (const auto* migrated = outcome.get<ProfileStore::LoadOutcome::Migrated>())
        *out << "(from: " << migrated->from << ")";
    if (const auto* recovered = outcome.get<ProfileStore::LoadOutcome::RecoveredFromCorruption>())
        *out << "(backupURL: "
             << recovered->backupURL.value_or(QStringLiteral("none")).toStdString() << ")";
}

namespace ProfileTransfer {
inline void PrintTo(const ImportError& error, std::ostream* out) {
    *out << error.localizedMessage().toStdString();
}
} // namespace ProfileTransfer

namespace test {

// A custom profile with id CCCCCCCC-0000-4000-8000-<number>, the given name and a downlink delay
// of 10 x number ms, so that profiles made from different numbers differ.
inline Profile custom(int number, const QString& name) {
    Profile profile;
    profile.id = QUuid::fromString(
        QStringLiteral("CCCCCCCC-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
    profile.name = name;
    profile.downlink.delayMilliseconds = 10 * number;
    return profile;
}

// The whole file, or none when it cannot be read.
inline std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Writes `bytes` to `path`, creating its folder.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The names of the entries of a folder, sorted.
inline QStringList folderEntries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Hands out 00000000-0000-0000-0000-000000000001, ...02 and so on.
class SequentialUuidSource final : public UuidSource {
public:
    QUuid makeUuid() override { return uuid(++m_count); }
    static QUuid uuid(int number) {
        return QUuid::fromString(
            QStringLiteral("00000000-0000-0000-0000-%1").arg(number, 12, 10, QLatin1Char('0')));
    }

private:
    int m_count = 0;
};

} // namespace test

} // namespace nimbrel
