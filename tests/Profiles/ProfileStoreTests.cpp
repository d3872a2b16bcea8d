/*
 * Checks how a profile library is saved to and loaded from one JSON file, using real files below a
 * test directory. A load gives a library with an outcome (created, loaded, migrated or recovered
 * from corruption), or an error when the schema is refused or a migrated file cannot be written
 * back. The tests place a file or save a library, load it, and then compare the result with what
 * is on disk and, in many cases, with the log lines. Stores from the fixture share a path and a
 * fixed clock, which makes the names of backup files predictable. A LogCapture has to exist before
 * the call whose lines it is to hold.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "Platform/Log.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <QStandardPaths>

using namespace nimbrel;
using test::folderEntries;
using test::readFile;
using test::writeFile;
using Outcome = ProfileStore::LoadOutcome;

namespace {

// 2025-03-07 14:25:09 UTC
Date backupTime() {
    return Date::fromDateTime(QDateTime(QDate(2025, 3, 7), QTime(14, 25, 9), Qt::UTC));
}

// The stamp is backupTime() in UTC with the colons left out of the time: 14:25:09 becomes 142509.
// Changing either one means changing the other.
const QString backupName = QStringLiteral("Profiles (unreadable 2025-03-07T142509).json");

QString folder() {
    return test::testDirectory() + QStringLiteral("/Nimbrel");
}

QString filePath() {
    return folder() + QStringLiteral("/Profiles.json");
}

QString inFolder(const QString& name) {
    return folder() + u'/' + name;
}

// Must describe the same profile as officeJson, since loads of that text are compared with this
// value. Members absent from the text, such as the traffic scope, have to decode to the defaults
// kept here.
Profile office() {
    Profile profile;
    profile.id = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000001"_qs);
    profile.name = u"Office"_qs;
    profile.downlink.bandwidth = Bandwidth{12, BandwidthUnit::mbps};
    profile.downlink.delayMilliseconds = 20;
    return profile;
}

// A profile as files of every schema version write it (without the members added later).
const QByteArray officeJson = R"({"id": "AAAAAAAA-0000-4000-8000-000000000001", "name": "Office",
    "notes": "", "shapesLocalTraffic": false,
    "downlink": {"bandwidth": {"value": 12, "unit": "mbps"}, "delayMilliseconds": 20,
                 "packetLossPercent": 0},
    "uplink": {"delayMilliseconds": 0, "packetLossPercent": 0}})";

// The version is inserted as raw JSON text, so callers can also pass forms such as 4.0 that an
// integer parameter could not express.
QByteArray fileWithVersion(const QByteArray& version) {
    return R"({"schemaVersion": )" + version + R"(, "library": {"customProfiles": [)" + officeJson +
           "]}}";
}

// Gives each test a store on the same path whose clock stands still, so two files moved aside in
// one test compete for the same backup name.
class ProfileStoreTest : public ::testing::Test {
protected:
    // Every call makes a new store, so a load after a save gets its data from the file and not
    // from what the saving store remembers.
    ProfileStore store() const { return ProfileStore(filePath(), m_clock); }

    test::FixedClock m_clock{backupTime()};
};

} // namespace

TEST_F(ProfileStoreTest, DefaultFileIsInTheUsersDataFolder) {
    EXPECT_EQ(ProfileStore::defaultFileURL(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  u"/Nimbrel/Profiles.json"_qs);
    // The store is only constructed, neither loaded nor saved, so the user's real profiles file is
    // not touched. The number 4 is written out, so a raised schema version fails here until the
    // tests are brought in line.
    const ProfileStore defaultStore(ProfileStore::defaultFileURL());
    EXPECT_EQ(defaultStore.schemaVersion(), 4);
    EXPECT_EQ(ProfileStore::currentSchemaVersion, 4);
}

// A missing file is a normal first start and not corruption: the result is an empty library, and
// not even the folder is created by loading.
TEST_F(ProfileStoreTest, NoFileGivesAnEmptyLibraryAndWritesNothing) {
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::created());
    EXPECT_EQ(loaded->library, ProfileLibrary());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(ProfileStoreTest, SavedLibraryLoadsBackEqual) {
    Profile second = office();
    second.id = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000002"_qs);
    second.name = u"Café / \"Lab\""_qs;
    second.trafficScope = TrafficScope::ipv6Only;
    second.destinations.networks = {*IPNetwork::parse(u"2001:db8::/32")};
    second.destinations.ports = PortRange::make(8000, 8100);
    // The disabled list mixes the id of a custom profile with that of a built-in one, which is not
    // among the custom profiles. Both have to survive the file.
    const ProfileLibrary library({office(), second}, {second.id, BuiltInProfiles::all()[3].id});

    ASSERT_TRUE(store().save(library).has_value());
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::loaded());
    EXPECT_EQ(loaded->library, library);
}

TEST_F(ProfileStoreTest, SavedFileIsPrettyPrintedWithSortedKeys) {
    ASSERT_TRUE(store().save(ProfileLibrary({office()}, {office().id})).has_value());
    // Compares exact bytes: keys sorted at every level, two spaces of indentation and a final
    // newline. The uplink has no bandwidth set and so no such member, and the empty destinations
    // are left out, but the traffic scope is written even at its default.
    EXPECT_EQ(readFile(filePath()), QByteArray(R"({
  "library": {
    "customProfiles": [
      {
        "downlink": {
          "bandwidth": {
            "unit": "mbps",
            "value": 12
          },
          "delayMilliseconds": 20,
          "packetLossPercent": 0
        },
        "id": "AAAAAAAA-0000-4000-8000-000000000001",
        "name": "Office",
        "notes": "",
        "shapesLocalTraffic": false,
        "trafficScope": "all",
        "uplink": {
          "delayMilliseconds": 0,
          "packetLossPercent": 0
        }
      }
    ],
    "disabledProfileIDs": [
      "AAAAAAAA-0000-4000-8000-000000000001"
    ]
  },
  "schemaVersion": 4
}
)"));
    // Nothing but the file itself is left in the folder (no temporary file).
    EXPECT_EQ(folderEntries(folder()), QStringList{u"Profiles.json"_qs});
}

TEST_F(ProfileStoreTest, LibraryWithoutDisabledProfilesWritesNoDisabledList) {
    ASSERT_TRUE(store().save(ProfileLibrary({office()})).has_value());
    EXPECT_FALSE(readFile(filePath())->contains("disabledProfileIDs"));
}

TEST_F(ProfileStoreTest, SaveReplacesTheWholeFile) {
    ASSERT_TRUE(store().save(ProfileLibrary({office()})).has_value());
    // The second library is much shorter than the first, so bytes left over from the longer file
    // would show up after the closing brace.
    ASSERT_TRUE(store().save(ProfileLibrary()).has_value());
    EXPECT_EQ(readFile(filePath()),
              QByteArray("{\n  \"library\": {\n    \"customProfiles\": []\n  },\n"
                         "  \"schemaVersion\": 4\n}\n"));
}

// One store remembers what it wrote for each profile; every later save must still write
// exactly what a store that never saved before writes.
TEST_F(ProfileStoreTest, RepeatedSavesWriteWhatAFirstSaveWrites) {
    Profile second = office();
    second.id = QUuid::fromString(u"AAAAAAAA-0000-4000-8000-000000000002"_qs);
    second.name = u"Lab"_qs;
    Profile renamed = second;
    renamed.name = u"Lab / \"2\""_qs;
    Profile slower = office();
    slower.downlink.bandwidth = Bandwidth{1.5, BandwidthUnit::kbps};
    slower.uplink.packetLossPercent = 2.25;
    Profile narrowed = office();
    narrowed.destinations.networks = {*IPNetwork::parse(u"10.0.0.0/8")};
    // A damaged file can hold two profiles with one id.
    Profile sameID = second;
    sameID.notes = u"Copy"_qs;

    // Each step differs from the one before in a way that could leave stale text in the store's
    // memory: a profile disabled, renamed, edited, reordered, removed, or sharing an id with
    // another. The last library repeats the first, after its profiles have had other contents in
    // between.
    const std::vector<ProfileLibrary> libraries{
        ProfileLibrary({office(), second}),
        ProfileLibrary({office(), second}, {second.id}),
        ProfileLibrary({office(), renamed}, {second.id}),
        ProfileLibrary({slower, renamed}),
        ProfileLibrary({renamed, slower}),
        ProfileLibrary({narrowed}),
        ProfileLibrary(),
        ProfileLibrary({office(), second, sameID}),
        ProfileLibrary({office(), sameID, second}),
        ProfileLibrary({office(), second}),
    };
    // This store lives through the whole loop, in contrast to the new one made for each
    // comparison. With second and sameID in one library, a lookup by id alone would write the
    // notes of one for both.
    ProfileStore remembering = store();
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(remembering.save(libraries[i]).has_value());
        // Has to be read before the next save, which writes to the same path.
        const std::optional<QByteArray> written = readFile(filePath());
        ASSERT_TRUE(store().save(libraries[i]).has_value());
        EXPECT_EQ(written, readFile(filePath()));
    }
}

TEST_F(ProfileStoreTest, OlderSchemasAreMigratedAndWrittenBack) {
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        writeFile(filePath(), fileWithVersion(QByteArray::number(version)));
        LogCapture log;
        const auto loaded = store().load();
        ASSERT_TRUE(loaded.has_value());
        // The outcome carries the version found in the file, not that of the last step: a file of
        // schema 1 passes through 2 and 3 and is still reported as migrated from 1. The log
        // likewise has one line for the whole chain.
        EXPECT_EQ(loaded->outcome, Outcome::migrated(version));
        EXPECT_EQ(loaded->library, ProfileLibrary({office()}));
        EXPECT_EQ(log.lines(),
                  std::vector<QString>{u"profiles notice: Migrated profiles from schema "_qs +
                                       QString::number(version) + u" to 4"_qs});
        // Rewritten exactly as a save of the library writes it, and now read as it is.
        const auto rewritten = readFile(filePath());
        ASSERT_TRUE(store().save(ProfileLibrary({office()})).has_value());
        EXPECT_EQ(rewritten, readFile(filePath()));
        // A second load finds schema 4 on disk, so the migration is not repeated at each start.
        EXPECT_EQ(store().load()->outcome, Outcome::loaded());
    }
}

TEST_F(ProfileStoreTest, CurrentSchemaWrittenAsWholeFloatingPointNumberLoads) {
    // JSON has a single number type, so 4.0 is the same version as 4. A version with a real
    // fraction, such as 4.5, counts as unreadable instead.
    writeFile(filePath(), fileWithVersion("4.0"));
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::loaded());
    EXPECT_EQ(loaded->library, ProfileLibrary({office()}));
}

// A refused schema is an error and not a recovery: the file is neither moved aside nor replaced,
// and nothing is logged, so a program that knows the schema can still read it.
TEST_F(ProfileStoreTest, RefusedSchemasLeaveTheFileUntouched) {
    const struct {
        QByteArray version;
        ProfileStoreError error;
    } cases[] = {
        {"5", ProfileStoreError::newerSchema(5, 4)},
        {"9007199254740992", ProfileStoreError::newerSchema(9007199254740992, 4)},
        {"0", ProfileStoreError::migrationMissing(0)},
        {"-1", ProfileStoreError::migrationMissing(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        // Not decodable as a library either: the version alone decides.
        const QByteArray contents = R"({"schemaVersion": )" + c.version + R"(, "library": 7})";
        writeFile(filePath(), contents);
        LogCapture log;
        const auto loaded = store().load();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_EQ(readFile(filePath()), contents);
        EXPECT_EQ(folderEntries(folder()), QStringList{u"Profiles.json"_qs});
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(ProfileStoreTest, GapInTheMigrationTableStopsAtTheFirstMissingVersion) {
    int ran = 0;
    // Holds a reference to ran, so the counter has to outlive the stores that run this step.
    const ProfileStore::Migration counting = [&ran](QJsonObject&) -> std::expected<void, QString> {
        ++ran;
        return {};
    };
    // The table is keyed by the version a step starts from. From schema 1 the first step leads to
    // 2, where no entry exists, so the error names 2, the step for 3 is not reached and ran stays
    // at 1.
    const ProfileStore gapped(filePath(), 4, {{1, counting}, {3, counting}}, m_clock);
    const QByteArray contents = fileWithVersion("1");
    writeFile(filePath(), contents);
    const auto loaded = gapped.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), ProfileStoreError::migrationMissing(2));
    EXPECT_EQ(ran, 1);
    // The step for schema 1 has already run by now, but only on the object in memory. The file is
    // written back after a complete chain, not after each step.
    EXPECT_EQ(readFile(filePath()), contents);

    // With an empty table the gap is at the version of the file itself.
    const ProfileStore none(filePath(), 4, {}, m_clock);
    EXPECT_EQ(none.load().error(), ProfileStoreError::migrationMissing(1));
    EXPECT_EQ(readFile(filePath()), contents);
}

TEST_F(ProfileStoreTest, MigrationsChangeTheFileInOrderBeforeItIsDecoded) {
    // A later schema that renamed the top-level member "profiles" to "library".
    std::vector<std::int64_t> seen;
    // The steps 4 to 5 and 5 to 6 record the version they are given. Seeing 4 and then 5 shows
    // that the store raises schemaVersion between steps, as neither step does so itself.
    const ProfileStore::Migrations migrations{
        {4,
         [&seen](QJsonObject& object) -> std::expected<void, QString> {
             seen.push_back(object.value(u"schemaVersion").toInteger());
             // take() removes the old member and returns its value, so "profiles" does not remain
             // beside "library". Decoding looks for "library", so it can succeed only after this
             // step.
             object.insert(u"library"_qs, object.take(u"profiles"));
             return {};
         }},
        {5,
         [&seen](QJsonObject& object) -> std::expected<void, QString> {
             seen.push_back(object.value(u"schemaVersion").toInteger());
             return {};
         }},
    };
    const ProfileStore later(filePath(), 6, migrations, m_clock);
    writeFile(filePath(),
              R"({"schemaVersion": 4, "profiles": {"customProfiles": [)" + officeJson + "]}}");
    const auto loaded = later.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::migrated(4));
    EXPECT_EQ(loaded->library, ProfileLibrary({office()}));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4, 5}));
    const auto rewritten = readFile(filePath());
    EXPECT_TRUE(rewritten->contains("\"schemaVersion\": 6"));
    EXPECT_FALSE(rewritten->contains("\"profiles\""));
}

TEST_F(ProfileStoreTest, UnreadableFilesAreMovedAsideWhole) {
    // The cases run from text that is no JSON object, through a schemaVersion that is missing or
    // no usable whole number, to a library that is missing or cannot be decoded. 1e300 belongs
    // here and not with the newer schemas because it does not fit a 64-bit integer.
    const QByteArray cases[] = {
        "",
        "not json",
        "null",
        "[]",
        "[{\"schemaVersion\": 4}]",
        "{}",
        "{\"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": \"4\", \"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": 4.5, \"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": true, \"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": null, \"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": 1e300, \"library\": {\"customProfiles\": []}}",
        "{\"schemaVersion\": 4}",
        "{\"schemaVersion\": 4, \"library\": {\"customProfiles\": [" + officeJson +
            ", {\"id\": \"not-a-uuid\"}]}}",
        // A valid profile beside one whose id is not a UUID: neither is kept.
        fileWithVersion("4").replace("AAAAAAAA-0000-4000-8000-000000000001", "AAAAAAAA"),
        // Migrated first, then found undecodable.
        "{\"schemaVersion\": 2, \"library\": {\"customProfiles\": {}}}",
        // A raw U+FEFF after a backslash: an invalid escape in a name.
        fileWithVersion("4").replace("\"Office\"", "\"Off\\\xEF\xBB\xBFice\""),
    };
    for (const QByteArray& contents : cases) {
        SCOPED_TRACE(contents.toStdString());
        writeFile(filePath(), contents);
        LogCapture log;
        const auto loaded = store().load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(inFolder(backupName)));
        // One bad profile costs the whole library, even if the others are valid. What makes up for
        // it is the backup, which must hold the original bytes unchanged.
        EXPECT_EQ(loaded->library, ProfileLibrary());
        EXPECT_EQ(readFile(inFolder(backupName)), contents);
        EXPECT_FALSE(QFileInfo::exists(filePath()));
        // This must be the only line. The case that starts at schema 2 therefore also shows that
        // the migration notice is not logged before the library has been decoded.
        EXPECT_EQ(log.lines(),
                  std::vector<QString>{
                      u"profiles error: Profiles file was unreadable; moved to "_qs + backupName});
        // The clock stands still, so a backup left here would push that of the next case to a name
        // ending in " 2".
        ASSERT_TRUE(QFile::remove(inFolder(backupName)));
    }
}

TEST_F(ProfileStoreTest, FailingMigrationMovesTheFileAside) {
    // A step that reports an error counts as corruption and the file is moved aside, whereas a
    // step absent from the table is an error that leaves the file in place.
    const ProfileStore failing(filePath(), 4,
                               {{3,
                                 [](QJsonObject&) -> std::expected<void, QString> {
                                     return std::unexpected(u"cannot upgrade"_qs);
                                 }}},
                               m_clock);
    const QByteArray contents = fileWithVersion("3");
    writeFile(filePath(), contents);
    const auto loaded = failing.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(inFolder(backupName)));
    EXPECT_EQ(readFile(inFolder(backupName)), contents);
}

TEST_F(ProfileStoreTest, FolderInPlaceOfTheFileIsMovedAside) {
    // The inner folder shows below that the folder is moved with its contents and not deleted or
    // recreated.
    ASSERT_TRUE(QDir().mkpath(filePath() + u"/inside"_qs));
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(inFolder(backupName)));
    EXPECT_TRUE(QFileInfo(inFolder(backupName) + u"/inside"_qs).isDir());
    EXPECT_FALSE(QFileInfo::exists(filePath()));
}

TEST_F(ProfileStoreTest, TakenBackupNameIsNeverReplaced) {
    // An earlier backup of the same second, and a file named like the next candidate.
    writeFile(inFolder(backupName), "first backup");
    writeFile(filePath(), "second unreadable file");
    LogCapture log;
    // The plain name is taken, so the number 2 goes between the closing parenthesis and the
    // extension.
    auto loaded = store().load();
    const QString second = u"Profiles (unreadable 2025-03-07T142509) 2.json"_qs;
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(inFolder(second)));
    EXPECT_EQ(readFile(inFolder(backupName)), "first backup");
    EXPECT_EQ(readFile(inFolder(second)), "second unreadable file");
    EXPECT_EQ(log.lines(),
              std::vector<QString>{u"profiles error: Profiles file was unreadable; moved to "_qs +
                                   second});

    // The plain name and number 2 are both taken now, so the search must go on to 3 and leave the
    // two earlier backups as they are.
    writeFile(filePath(), "third unreadable file");
    loaded = store().load();
    const QString third = u"Profiles (unreadable 2025-03-07T142509) 3.json"_qs;
    EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(inFolder(third)));
    EXPECT_EQ(readFile(inFolder(third)), "third unreadable file");
    EXPECT_EQ(readFile(inFolder(second)), "second unreadable file");
}

TEST_F(ProfileStoreTest, UnreadableFileThatCannotBeMovedStaysInPlaceWithNoBackup) {
    // A folder deep enough that "Profiles.json" still fits in a path but the longer backup name
    // does not, so the move fails whatever the user's rights.
    QString deep = test::testDirectory();
    // Adds folders until the path is exactly 4070 characters long, with names of at most 200 to
    // stay below the usual limit of 255. At 3950 characters, for example, the last round adds a
    // slash and 119 letters. "/Profiles.json" then makes 4084, within the 4095 that Linux allows,
    // while the backup name with its slash makes 4115.
    while (deep.size() < 4070)
        deep += u'/' + QString(std::min<qsizetype>(200, 4070 - deep.size() - 1), u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString path = deep + u"/Profiles.json"_qs;
    writeFile(path, "not json");

    LogCapture log;
    const auto loaded = ProfileStore(path, m_clock).load();
    ASSERT_TRUE(loaded.has_value());
    // The outcome is still a recovery with an empty library, but the missing backup path tells the
    // caller that the unreadable file is still in place, where a later save would meet it.
    EXPECT_EQ(loaded->outcome, Outcome::recoveredFromCorruption(std::nullopt));
    EXPECT_EQ(loaded->library, ProfileLibrary());
    EXPECT_EQ(readFile(path), "not json");
    EXPECT_EQ(folderEntries(deep), QStringList{u"Profiles.json"_qs});
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, u"profiles"_qs);
    // Logged as a fault, one step apart from the error used when the move succeeds.
    EXPECT_EQ(entries[0].level, LogLevel::fault);
    const QString prefix = u"Profiles file was unreadable and could not be moved aside: "_qs;
    EXPECT_TRUE(entries[0].message.startsWith(prefix)) << entries[0].message.toStdString();
    // Some reason must follow the prefix; its wording comes from the failed move and is not
    // compared.
    EXPECT_GT(entries[0].message.size(), prefix.size());
}

TEST_F(ProfileStoreTest, SaveCreatesMissingFolders) {
    // None of a, b and c exists beforehand, so the save has to create the whole chain and not just
    // the last folder.
    const QString nested = test::testDirectory() + u"/a/b/c/Profiles.json"_qs;
    ASSERT_TRUE(ProfileStore(nested, m_clock).save(ProfileLibrary({office()})).has_value());
    EXPECT_EQ(ProfileStore(nested, m_clock).load()->library, ProfileLibrary({office()}));
}

TEST_F(ProfileStoreTest, FailedWritesAreLoggedAndReported) {
    // Each prepares a blocked location and returns the file to save to.
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they get their
        // paths from the functions at the top of the file.
        QString (*prepare)();
    } cases[] = {
        {"folder in place of the file",
         [] {
             QDir().mkpath(filePath());
             return filePath();
         }},
        {"file in place of the folder",
         [] {
             writeFile(folder(), "a file");
             return filePath();
         }},
        {"file in place of a parent folder",
         [] {
             writeFile(test::testDirectory() + u"/blocker"_qs, "a file");
             return test::testDirectory() + u"/blocker/Nimbrel/Profiles.json"_qs;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a folder or a plain file at this path, and each of the
        // two calls removes one of these kinds. Without them the second case could not put a file
        // where the first one made a folder.
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
        const QString path = c.prepare();
        LogCapture log;
        const auto saved = ProfileStore(path, m_clock).save(ProfileLibrary({office()}));
        ASSERT_FALSE(saved.has_value());
        ASSERT_TRUE(saved.error().is<ProfileStoreError::WriteFailed>());
        // The reason is taken from the error and not spelled out, so the test asks only that it is
        // not empty and that the log repeats it word for word.
        const QString description =
            std::get<ProfileStoreError::WriteFailed>(saved.error().value()).description;
        EXPECT_FALSE(description.isEmpty());
        EXPECT_EQ(log.lines(), std::vector<QString>{u"profiles error: Saving profiles failed: "_qs +
                                                    description});
    }
}

TEST_F(ProfileStoreTest, FailedWriteLeavesWhatIsThereAlone) {
    ASSERT_TRUE(QDir().mkpath(filePath()));
    ASSERT_FALSE(store().save(ProfileLibrary()).has_value());
    EXPECT_TRUE(QFileInfo(filePath()).isDir());
    // The temporary file of a failed save must not stay behind, neither beside the target nor, as
    // checked next, inside it.
    EXPECT_EQ(folderEntries(folder()), QStringList{u"Profiles.json"_qs});
    EXPECT_TRUE(folderEntries(filePath()).isEmpty());
}

TEST_F(ProfileStoreTest, FailedWriteBackAfterMigrationFailsTheLoad) {
    // The file turns into a folder between reading and writing it back.
    ProfileStore::Migrations migrations = ProfileStore::defaultMigrations();
    // Replaces only the default step from 3 to 4. By the time it runs the file has been read, so
    // the object in memory is intact while the path turns into a folder that cannot be
    // overwritten.
    migrations[3] = [](QJsonObject&) -> std::expected<void, QString> {
        if (!QFile::remove(filePath()) || !QDir().mkpath(filePath()))
            return std::unexpected(u"test setup failed"_qs);
        return {};
    };
    writeFile(filePath(), fileWithVersion("3"));
    LogCapture log;
    const auto loaded = ProfileStore(filePath(), 4, migrations, m_clock).load();
    // The library was decoded, yet the load returns the write error and no library.
    ASSERT_FALSE(loaded.has_value());
    ASSERT_TRUE(loaded.error().is<ProfileStoreError::WriteFailed>());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The notice comes before the attempt to write, so on its own it does not show that the
    // migrated file reached the disk.
    EXPECT_EQ(lines[0], u"profiles notice: Migrated profiles from schema 3 to 4"_qs);
    EXPECT_EQ(lines[1],
              u"profiles error: Saving profiles failed: "_qs +
                  std::get<ProfileStoreError::WriteFailed>(loaded.error().value()).description);
}

TEST(ProfileStoreError, TextFormNamesTheCaseAndItsValues) {
    EXPECT_EQ(ProfileStoreError::newerSchema(5, 4).text(),
              u"newerSchema(found: 5, supported: 4)"_qs);
    EXPECT_EQ(ProfileStoreError::migrationMissing(-1).text(), u"migrationMissing(from: -1)"_qs);
    EXPECT_EQ(ProfileStoreError::writeFailed(u"Is a directory"_qs).text(),
              u"writeFailed(\"Is a directory\")"_qs);
    // Quotes, backslashes, line feeds, carriage returns and tabs are escaped, so the text form
    // stays on one line and the end of the description can be told from its contents.
    EXPECT_EQ(ProfileStoreError::writeFailed(u"a \"b\" \\ c\nd\re\tf"_qs).text(),
              u"writeFailed(\"a \\\"b\\\" \\\\ c\\nd\\re\\tf\")"_qs);
}

TEST(ProfileStoreError, EqualWhenSameCaseAndValues) {
    EXPECT_EQ(ProfileStoreError::newerSchema(5, 4), ProfileStoreError::newerSchema(5, 4));
    EXPECT_NE(ProfileStoreError::newerSchema(5, 4), ProfileStoreError::newerSchema(6, 4));
    // The kind of error counts as well as the values: both of these start with 0 and still differ.
    EXPECT_NE(ProfileStoreError::migrationMissing(0), ProfileStoreError::newerSchema(0, 0));
    EXPECT_NE(ProfileStoreError::writeFailed(u"a"_qs), ProfileStoreError::writeFailed(u"b"_qs));
}
