/*
 * Runs ProfilesController against a real Profiles.json in the test directory and checks what it
 * keeps in memory, what it signals and what reaches the disk. A test prepares the file, makes a
 * controller, applies changes and often reads the file back through a separate store to compare.
 * The controller reads the file while it is constructed, unless loadLater is passed and load() is
 * called afterwards. A fixed clock and a sequential id source make backup names and new ids
 * predictable. Changes are written only once the file is loaded and the controller is not
 * read-only; otherwise they stay in memory.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "Platform/Log.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <QMetaProperty>

#include <functional>

using namespace nimbrel;
using test::readFile;
using test::SequentialUuidSource;
using test::writeFile;
using Outcome = ProfileStore::LoadOutcome;

namespace {

// Only builds the path and does not create the folder. The tests count on a test directory that
// starts empty, since some of them expect no file until something is saved.
QString folder() {
    return test::testDirectory() + QStringLiteral("/Nimbrel");
}

QString filePath() {
    return folder() + QStringLiteral("/Profiles.json");
}

using test::custom;

QUuid builtInId(std::size_t index) {
    return BuiltInProfiles::all().at(index).id;
}

// Counts the controller's change notifications.
struct Notifications {
    // Both lambdas capture this, so the object has to stay where it was built; its QObject member
    // rules out copies and moves. Counting starts here, so create it after any setup whose signals
    // should not count.
    explicit Notifications(ProfilesController& controller) {
        QObject::connect(&controller, &ProfilesController::libraryChanged, &context,
                         [this] { ++library; });
        QObject::connect(&controller, &ProfilesController::saveErrorChanged, &context,
                         [this] { ++saveError; });
    }
    int library = 0;
    int saveError = 0;
    QObject context; // ends the connections together with the counters
};

// Reads the file with a store of its own, so a match with the controller's library shows that a
// change reached the disk. The outcome must be loaded(), so a file that had to be recovered fails
// the calling test as well.
ProfileLibrary storedLibrary() {
    auto loaded = ProfileStore(filePath()).load();
    EXPECT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->outcome, Outcome::loaded());
    return loaded ? loaded->library : ProfileLibrary();
}

// GoogleTest builds a new fixture for each test, so the id source starts afresh and the first id a
// controller draws is SequentialUuidSource::uuid(1).
class ProfilesControllerTest : public ::testing::Test {
protected:
    // Loading happens inside the constructor. The file must be in place before this call, and a
    // LogCapture must already exist to see what the load logs.
    std::unique_ptr<ProfilesController> makeController() {
        return std::make_unique<ProfilesController>(ProfileStore(filePath(), m_clock), m_uuids);
    }

    test::FixedClock m_clock;
    SequentialUuidSource m_uuids;
};

} // namespace

TEST_F(ProfilesControllerTest, WithoutAFileStartsEmptyAndWritesOnTheFirstChange) {
    auto controller = makeController();
    // A missing file is a normal start and not a failure: no notice, no error, and writing stays
    // allowed.
    EXPECT_EQ(controller->library(), ProfileLibrary());
    EXPECT_EQ(controller->loadNotice(), std::nullopt);
    EXPECT_EQ(controller->saveError(), std::nullopt);
    EXPECT_FALSE(controller->isReadOnly());
    EXPECT_FALSE(QFileInfo::exists(filePath()));

    ASSERT_TRUE(controller->add(custom(1, u"Mine"_qs)).has_value());
    EXPECT_EQ(storedLibrary(), controller->library());
}

TEST_F(ProfilesControllerTest, LoadsTheSavedLibrary) {
    const ProfileLibrary library({custom(1, u"A"_qs), custom(2, u"B"_qs)}, {builtInId(2)});
    ASSERT_TRUE(ProfileStore(filePath()).save(library).has_value());
    auto controller = makeController();
    EXPECT_EQ(controller->library(), library);
    EXPECT_EQ(controller->loadNotice(), std::nullopt);
    EXPECT_FALSE(controller->isReadOnly());
}

TEST_F(ProfilesControllerTest, MigratedFileGivesNoNotice) {
    // Schema 2 is older than the supported 4, so the load migrates the content and writes it back.
    // The file says 4 afterwards although the test makes no change.
    writeFile(filePath(), R"({"schemaVersion": 2, "library": {"customProfiles": []}})");
    auto controller = makeController();
    EXPECT_EQ(controller->loadNotice(), std::nullopt);
    EXPECT_FALSE(controller->isReadOnly());
    EXPECT_TRUE(readFile(filePath())->contains("\"schemaVersion\": 4"));
}

TEST_F(ProfilesControllerTest, UnreadableFileIsMovedAsideAndNoticed) {
    // This parses as JSON but has neither a version nor a library, and it is treated like text
    // that is no JSON at all, such as "damaged" in the next test.
    writeFile(filePath(), "{}");
    auto controller = makeController();
    const QString backup = folder() + u"/Profiles (unreadable 2001-01-01T000000).json"_qs;
    EXPECT_EQ(controller->loadNotice(), Outcome::recoveredFromCorruption(backup));
    EXPECT_EQ(controller->library(), ProfileLibrary());
    EXPECT_FALSE(controller->isReadOnly());

    // With the unreadable file moved away its path is free, so the controller may write again. The
    // new save must leave the backup's content alone.
    ASSERT_TRUE(controller->add(custom(1, u"Mine"_qs)).has_value());
    EXPECT_EQ(storedLibrary(), controller->library());
    EXPECT_EQ(readFile(backup), "{}");
}

TEST_F(ProfilesControllerTest, UnreadableFileThatCannotBeMovedIsNeverOverwritten) {
    // The backup name does not fit in a path in this folder, so the move fails.
    QString deep = test::testDirectory();
    // Each step adds a slash and at most 200 letters, which stays below the usual limit of 255 for
    // one name, and the last step is cut so that the length ends at exactly 4070. With 150
    // characters to go, it adds a slash and 149 letters.
    while (deep.size() < 4070)
        deep += u'/' + QString(std::min<qsizetype>(200, 4070 - deep.size() - 1), u'd');
    // The file name with its slash adds 14 characters and gives 4084, which fits the 4096 bytes
    // that Linux allows for a path with its closing null. The backup name with its slash adds 45
    // and gives 4115, which does not.
    const QString path = deep + u"/Profiles.json"_qs;
    writeFile(path, "damaged");

    ProfilesController controller(ProfileStore(path, m_clock), m_uuids);
    // The notice still reports the damage, but with no backup path. In that case the damaged file
    // is the only copy, so the controller has to become read-only.
    EXPECT_EQ(controller.loadNotice(), Outcome::recoveredFromCorruption(std::nullopt));
    EXPECT_TRUE(controller.isReadOnly());
    EXPECT_EQ(controller.library(), ProfileLibrary());

    ASSERT_TRUE(controller.add(custom(1, u"Mine"_qs)).has_value());
    ASSERT_TRUE(controller.importProfiles(*ProfileTransfer::encode({custom(2, u"B"_qs)})));
    EXPECT_EQ(controller.library().customProfiles().size(), 2u);
    // There is no save error because a read-only controller skips the write instead of trying it
    // and failing.
    EXPECT_EQ(controller.saveError(), std::nullopt);
    EXPECT_EQ(readFile(path), "damaged");
}

TEST_F(ProfilesControllerTest, StoreErrorsLeaveAnEmptyReadOnlyLibrary) {
    // Version 5 is newer than the supported 4, and no migration step starts at 0. Neither file
    // counts as damaged, so there is no notice and no backup: the error goes to the log and the
    // controller turns read-only.
    const struct {
        QByteArray contents;
        QString logged;
    } cases[] = {
        {R"({"schemaVersion": 5, "library": {"customProfiles": []}})",
         u"newerSchema(found: 5, supported: 4)"_qs},
        {R"({"schemaVersion": 0, "library": {"customProfiles": []}})",
         u"migrationMissing(from: 0)"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        writeFile(filePath(), c.contents);
        LogCapture log;
        auto controller = makeController();
        EXPECT_EQ(log.lines(), std::vector<QString>{u"profiles error: Profiles could not be "
                                                    u"loaded: "_qs +
                                                    c.logged});
        EXPECT_TRUE(controller->isReadOnly());
        EXPECT_EQ(controller->loadNotice(), std::nullopt);
        EXPECT_EQ(controller->library(), ProfileLibrary());

        // Changes stay in memory; the file keeps its content.
        Notifications notified(*controller);
        const auto added = controller->add(custom(1, u"Mine"_qs));
        ASSERT_TRUE(added.has_value());
        ASSERT_TRUE(controller->setEnabled(false, builtInId(0)).has_value());
        EXPECT_EQ(controller->library().customProfiles(), std::vector<Profile>{*added});
        EXPECT_FALSE(controller->isEnabled(builtInId(0)));
        // One signal for the add and one for the disable: being read-only does not silence them.
        EXPECT_EQ(notified.library, 2);
        EXPECT_EQ(controller->saveError(), std::nullopt);
        EXPECT_EQ(readFile(filePath()), c.contents);
    }
}

TEST_F(ProfilesControllerTest, FailedWriteBackOfAMigrationLeavesTheControllerReadOnly) {
    // The file turns into a folder between reading and writing it back.
    ProfileStore::Migrations migrations = ProfileStore::defaultMigrations();
    // Replaces the step that leads from schema 3 to 4. It runs after the file was read and puts a
    // folder in its place, so the write after the migration fails. It reports success itself, so
    // that the load fails on the write and not on the migration.
    migrations[3] = [](QJsonObject&) -> std::expected<void, QString> {
        QFile::remove(filePath());
        QDir().mkpath(filePath());
        return {};
    };
    writeFile(filePath(), R"({"schemaVersion": 3, "library": {"customProfiles": []}})");
    LogCapture log;
    ProfilesController controller(ProfileStore(filePath(), 4, migrations, m_clock), m_uuids);
    EXPECT_TRUE(controller.isReadOnly());
    const auto lines = log.lines();
    // Only the last line is compared, and only up to the quote that opens the argument of
    // writeFailed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(
        lines[2].startsWith(u"profiles error: Profiles could not be loaded: writeFailed(\""_qs))
        << lines[2].toStdString();
}

TEST_F(ProfilesControllerTest, ReadsServeBuiltInAndCustomProfiles) {
    auto controller = makeController();
    const auto profiles = controller->profiles();
    ASSERT_EQ(profiles, BuiltInProfiles::all());

    ASSERT_TRUE(controller->add(custom(1, u"Mine"_qs)).has_value());
    // Nine built-in profiles and one custom profile, with the custom one after the built-in ones.
    EXPECT_EQ(controller->profiles().size(), 10u);
    EXPECT_EQ(controller->profiles().back().name, u"Mine"_qs);
    // The id from custom() follows from its number and not from the name, so custom(1, {}) is
    // enough to look up a profile that was stored with a name.
    EXPECT_EQ(controller->profile(custom(1, {}).id)->name, u"Mine"_qs);
    EXPECT_EQ(controller->profile(builtInId(1)), BuiltInProfiles::all()[1]);
    EXPECT_EQ(controller->profile(custom(9, {}).id), std::nullopt);
    // An unknown id counts as enabled yet cannot be disabled, so isEnabled() is no proof that a
    // profile exists.
    EXPECT_TRUE(controller->isEnabled(custom(9, {}).id));
    EXPECT_FALSE(controller->canDisable(custom(9, {}).id));
    EXPECT_TRUE(controller->canDisable(builtInId(0)));

    // Names are compared without case and without surrounding spaces, so this one clashes with
    // "Mine". Neither issues() nor makeNewProfile() adds anything to the library, which is why the
    // count is still 10 at the end.
    Profile clash = custom(2, u" mine "_qs);
    EXPECT_EQ(controller->issues(clash).size(), 1u);
    const Profile fresh = controller->makeNewProfile();
    EXPECT_EQ(fresh.name, u"New Profile"_qs);
    EXPECT_EQ(fresh.id, SequentialUuidSource::uuid(1));
    EXPECT_EQ(controller->profiles().size(), 10u);
}

TEST_F(ProfilesControllerTest, EveryChangeNotifiesAndAcceptedOnesAreWritten) {
    auto controller = makeController();
    ASSERT_TRUE(controller->add(custom(1, u"A"_qs)).has_value());
    ASSERT_TRUE(controller->add(custom(2, u"B"_qs)).has_value());

    const QUuid a = custom(1, {}).id;
    Profile renamedB = custom(2, u"B2"_qs);
    // The rows share one controller and run in order, so later rows build on earlier ones: "c" is
    // refused only because the row before it added "C". A row that carries an error is expected to
    // be refused.
    const struct {
        const char* name;
        std::function<bool(ProfilesController&)> change; // true when accepted
        std::optional<ProfileLibraryError> error;
    } cases[] = {
        {"add", [](auto& c) { return c.add(custom(3, u"C"_qs)).has_value(); }, std::nullopt},
        {"add a duplicate name", [](auto& c) { return c.add(custom(4, u"c"_qs)).has_value(); },
         ProfileLibraryError::invalid(
             {{ProfileField::name(), u"A profile named \u201Cc\u201D already exists."_qs}})},
        {"update", [renamedB](auto& c) { return c.update(renamedB).has_value(); }, std::nullopt},
        {"update a built-in profile",
         [](auto& c) { return c.update(BuiltInProfiles::all()[0]).has_value(); },
         ProfileLibraryError::builtInIsReadOnly()},
        {"rename", [a](auto& c) { return c.rename(a, u"A2"_qs).has_value(); }, std::nullopt},
        {"rename an unknown profile",
         [](auto& c) { return c.rename(custom(9, {}).id, u"X"_qs).has_value(); },
         ProfileLibraryError::notFound()},
        {"duplicate", [a](auto& c) { return c.duplicate(a).has_value(); }, std::nullopt},
        {"disable", [a](auto& c) { return c.setEnabled(false, a).has_value(); }, std::nullopt},
        {"enable", [a](auto& c) { return c.setEnabled(true, a).has_value(); }, std::nullopt},
        {"remove", [a](auto& c) { return c.remove(a).has_value(); }, std::nullopt},
        {"remove a built-in profile", [](auto& c) { return c.remove(builtInId(0)).has_value(); },
         ProfileLibraryError::builtInIsReadOnly()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileLibrary before = controller->library();
        const auto fileBefore = readFile(filePath());
        Notifications notified(*controller);
        const bool accepted = c.change(*controller);
        EXPECT_EQ(accepted, !c.error.has_value());
        // A refused change signals too, although the library stays equal. A listener therefore
        // cannot take libraryChanged as proof that something is different.
        EXPECT_EQ(notified.library, 1);
        EXPECT_EQ(notified.saveError, 0);
        if (accepted) {
            EXPECT_EQ(storedLibrary(), controller->library());
        } else {
            EXPECT_EQ(controller->library(), before);
            EXPECT_EQ(readFile(filePath()), fileBefore);
        }
    }
    // The custom profiles start as A and B; adding C and duplicating A make four, and removing A
    // leaves three: B2, C and the copy.
    EXPECT_EQ(controller->profiles().size(), 9u + 3u);
}

TEST_F(ProfilesControllerTest, ChangesReturnTheLibrarysResultsAndErrors) {
    auto controller = makeController();
    const auto added = controller->add(custom(1, u"  Spaced  "_qs));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->name, u"Spaced"_qs);
    const auto copy = controller->duplicate(builtInId(2));
    ASSERT_TRUE(copy.has_value());
    // The copy gets the first id of the source because add() keeps the id of the profile it is
    // given and draws none.
    EXPECT_EQ(copy->id, SequentialUuidSource::uuid(1));
    EXPECT_EQ(copy->name, BuiltInProfiles::all()[2].name + u" Copy"_qs);
    EXPECT_EQ(controller->library().customProfiles().back(), *copy);

    // Everything but one profile disabled: the last one cannot be.
    for (const auto& profile : controller->profiles()) {
        // There are eleven profiles: nine built-in, "Spaced" and the copy. Ten are disabled while
        // the copy is still enabled, so only the attempt after the loop meets the rule that one
        // must remain.
        if (profile.id != copy->id) {
            ASSERT_TRUE(controller->setEnabled(false, profile.id).has_value());
        }
    }
    EXPECT_EQ(controller->setEnabled(false, copy->id),
              std::unexpected(ProfileLibraryError::lastEnabledProfile()));
    // Enabling an unknown id is an error, even though isEnabled() answers true for such an id.
    EXPECT_EQ(controller->setEnabled(true, custom(9, {}).id),
              std::unexpected(ProfileLibraryError::notFound()));
}

TEST_F(ProfilesControllerTest, FailedWriteIsKeptInSaveErrorUntilAWriteSucceeds) {
    auto controller = makeController();
    Notifications notified(*controller);
    // A plain file now occupies the folder's path, so saving cannot succeed. It is put there after
    // the controller was made, so that the load itself meets nothing but a missing file.
    writeFile(folder(), "a file where the folder should be");
    LogCapture log;

    // The caller sees success and the change stays in memory.
    ASSERT_TRUE(controller->add(custom(1, u"A"_qs)).has_value());
    ASSERT_TRUE(controller->saveError().has_value());
    EXPECT_TRUE(controller->saveError()->is<ProfileStoreError::WriteFailed>());
    EXPECT_EQ(notified.saveError, 1);
    EXPECT_EQ(controller->library().customProfiles().size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    // The same failure again changes nothing observable.
    ASSERT_TRUE(controller->add(custom(2, u"B"_qs)).has_value());
    EXPECT_EQ(notified.saveError, 1);

    // A refused change writes nothing and leaves the error as it was.
    const auto error = controller->saveError();
    EXPECT_FALSE(controller->remove(builtInId(0)).has_value());
    EXPECT_EQ(controller->saveError(), error);

    ASSERT_TRUE(QFile::remove(folder()));
    // A save writes the whole library, so this rename also brings A to the disk, which the failed
    // writes had left in memory only.
    ASSERT_TRUE(controller->rename(custom(2, {}).id, u"B2"_qs).has_value());
    EXPECT_EQ(controller->saveError(), std::nullopt);
    // The first failure set the error and this success cleared it; the repeated failure in between
    // did not count.
    EXPECT_EQ(notified.saveError, 2);
    // Two adds, the refused remove and the rename.
    EXPECT_EQ(notified.library, 4);
    EXPECT_EQ(storedLibrary(), controller->library());
}

TEST_F(ProfilesControllerTest, ImportAddsUnderNewIdsAndUniqueNames) {
    auto controller = makeController();
    ASSERT_TRUE(controller->add(custom(1, u"Shared"_qs)).has_value());
    Notifications notified(*controller);
    LogCapture log;

    const auto data = ProfileTransfer::encode(
        {custom(1, u"Shared"_qs), custom(2, u"shared"_qs), BuiltInProfiles::all()[0]});
    const auto added = controller->importProfiles(*data);
    ASSERT_TRUE(added.has_value());
    std::vector<QString> names;
    for (const auto& profile : *added) {
        names.push_back(profile.name);
        // A built-in profile comes in as a custom one.
        EXPECT_FALSE(profile.isBuiltIn());
    }
    // "Shared" is taken, so the first becomes "Shared 2". For "shared" both the plain name and the
    // number 2 are taken when case is ignored, the latter by the profile just imported, so it
    // becomes "shared 3". The built-in profile clashes with its own original.
    EXPECT_EQ(names, (std::vector<QString>{u"Shared 2"_qs, u"shared 3"_qs,
                                           BuiltInProfiles::all()[0].name + u" 2"_qs}));
    EXPECT_EQ((*added)[0].id, SequentialUuidSource::uuid(1));
    // One signal covers the whole batch of three.
    EXPECT_EQ(notified.library, 1);
    EXPECT_EQ(log.lines(), std::vector<QString>{u"profiles notice: Imported 3 profile(s)"_qs});
    EXPECT_EQ(storedLibrary(), controller->library());
    EXPECT_EQ(controller->library().customProfiles().size(), 4u);
}

TEST_F(ProfilesControllerTest, RefusedImportChangesAndLogsNothing) {
    auto controller = makeController();
    Notifications notified(*controller);
    LogCapture log;
    // Encoding an empty list succeeds, and it is the import that refuses the result. Unlike a
    // refused add or rename, a refused import sends no libraryChanged.
    const auto refused = controller->importProfiles(*ProfileTransfer::encode({}));
    EXPECT_EQ(refused, std::unexpected(ProfileTransfer::ImportError::empty()));
    EXPECT_EQ(notified.library, 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(QFileInfo::exists(filePath()));
    EXPECT_EQ(controller->library(), ProfileLibrary());
}

TEST_F(ProfilesControllerTest, ExportTakesKnownIdsInTheOrderGiven) {
    auto controller = makeController();
    ASSERT_TRUE(controller->add(custom(1, u"A"_qs)).has_value());
    ASSERT_TRUE(controller->add(custom(2, u"B"_qs)).has_value());
    // Five ids give four profiles: the unknown 9 is skipped without an error, and 2 appears twice
    // because repeats are kept.
    const auto data = controller->exportData(
        {custom(2, {}).id, custom(9, {}).id, builtInId(3), custom(2, {}).id, custom(1, {}).id});
    ASSERT_TRUE(data.has_value());
    const auto profiles = ProfileTransfer::decode(*data);
    ASSERT_TRUE(profiles.has_value());
    std::vector<QUuid> ids;
    for (const auto& profile : *profiles)
        ids.push_back(profile.id);
    EXPECT_EQ(ids, (std::vector<QUuid>{custom(2, {}).id, builtInId(3), custom(2, {}).id,
                                       custom(1, {}).id}));
    EXPECT_EQ((*profiles)[1], BuiltInProfiles::all()[3]);

    // With no known id at all the export still succeeds, but its data holds no profiles and
    // decoding refuses it.
    const auto none = controller->exportData({custom(9, {}).id});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(ProfileTransfer::decode(*none),
              std::unexpected(ProfileTransfer::ImportError::empty()));
}

TEST_F(ProfilesControllerTest, ObservedPropertiesAreVisibleToTheMetaObjectSystem) {
    auto controller = makeController();
    const QMetaObject* meta = controller->metaObject();
    // What the load sets changes with the library: a controller may load after it was made.
    for (const char* name : {"library", "saveError", "loadNotice", "isReadOnly", "isLoaded"}) {
        // For a missing name indexOfProperty() returns -1, and property(-1) gives an invalid
        // property, so a renamed or dropped property fails at the isValid() check.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        EXPECT_TRUE(property.hasNotifySignal()) << name;
    }
    EXPECT_EQ(controller->property("isReadOnly"), QVariant(false));
    EXPECT_EQ(controller->property("isLoaded"), QVariant(true));
}

TEST_F(ProfilesControllerTest, LoadingLaterReadsTheFileOnceAtLoadAndNeverWritesBefore) {
    const ProfileLibrary library({custom(1, u"A"_qs)}, {builtInId(3)});
    ASSERT_TRUE(ProfileStore(filePath()).save(library).has_value());
    const std::optional<QByteArray> stored = readFile(filePath());
    // If the file were missing, both sides of the later comparison would be empty optionals and it
    // would pass without proving anything.
    ASSERT_TRUE(stored.has_value());

    ProfilesController controller(ProfileStore(filePath(), m_clock), ProfilesController::loadLater,
                                  m_uuids);
    Notifications notifications(controller);
    EXPECT_FALSE(controller.isLoaded());
    EXPECT_EQ(controller.library(), ProfileLibrary());
    // A change before the load stays in memory: the file keeps the user's profiles.
    ASSERT_TRUE(controller.add(custom(2, u"Early"_qs)).has_value());
    EXPECT_EQ(readFile(filePath()), stored);
    EXPECT_EQ(notifications.library, 1);

    // Loading replaces the library in memory and does not merge, so "Early" is gone afterwards.
    // The replacement sends one more libraryChanged.
    controller.load();
    EXPECT_TRUE(controller.isLoaded());
    EXPECT_EQ(controller.library(), library);
    EXPECT_EQ(notifications.library, 2);
    EXPECT_EQ(controller.loadNotice(), std::nullopt);
    EXPECT_FALSE(controller.isReadOnly());

    // Only the first load reads the file.
    ASSERT_TRUE(ProfileStore(filePath()).save(ProfileLibrary()).has_value());
    controller.load();
    EXPECT_EQ(controller.library(), library);
    EXPECT_EQ(notifications.library, 2);

    // Once loaded, changes are written again.
    ASSERT_TRUE(controller.add(custom(3, u"Later"_qs)).has_value());
    EXPECT_EQ(storedLibrary(), controller.library());
}

TEST_F(ProfilesControllerTest, LoadingLaterHandlesAnUnreadableFileAsLoadingAtOnceDoes) {
    writeFile(filePath(), "{}");
    ProfilesController controller(ProfileStore(filePath(), m_clock), ProfilesController::loadLater,
                                  m_uuids);
    // Construction with loadLater leaves even an unreadable file in place. Moving it aside and
    // setting the notice both wait for load().
    EXPECT_EQ(readFile(filePath()), "{}");
    EXPECT_EQ(controller.loadNotice(), std::nullopt);

    controller.load();
    const QString backup = folder() + u"/Profiles (unreadable 2001-01-01T000000).json"_qs;
    EXPECT_EQ(controller.loadNotice(), Outcome::recoveredFromCorruption(backup));
    EXPECT_EQ(readFile(backup), "{}");
    EXPECT_FALSE(controller.isReadOnly());
}
