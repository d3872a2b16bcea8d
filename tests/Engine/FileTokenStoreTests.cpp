/*
 * Checks how a token is kept in a file: which contents load as a number, what a save writes,
 * creates and removes, and how failures are reported. The tests work on real files below a test
 * directory and look at bytes, modes and directory entries directly instead of relying on the
 * store alone. Values are mostly loaded through a newly made store, so they must have come from
 * the file. Log captures are set up after the preparation, so they hold just what the step being
 * checked logs.
 */
#include "NimbrelCore/Engine/FileTokenStore.h"
#include "Platform/Log.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

using namespace nimbrel;

namespace {

// 2^64 − 1, or 18446744073709551615, the largest value a token can hold. The next number up must
// be refused, not wrapped to 0.
constexpr auto largest = std::numeric_limits<std::uint64_t>::max();

// Two directory levels lie between the test directory and the file. Tests rely on them being
// absent at first, so that a save has to create both.
QString tokenPath() {
    return test::testDirectory() + QStringLiteral("/run/com.ostrivane.nimbrel.helper/pf.token");
}

// Creates parent directories as needed and replaces earlier contents. The file is closed on
// return, so a store opened next sees the bytes. A failed assertion leaves only this function, not
// the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison is only meaningful against contents
// that are not empty, as in the tests below.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those fails
// a comparison too. A path that cannot be queried gives 0, which matches none of the expected
// modes.
unsigned modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

} // namespace

TEST(FileTokenStore, LoadsOnlyADecimalNumberThatFits) {
    // Surrounding whitespace, a single plus sign and leading zeros are accepted, so "007" loads as
    // 7. Any minus sign is refused, even in "-0", and so is whitespace between digits. The literal
    // with \xff is split in two because the hex escape would otherwise take in the digits 42.
    const struct {
        QByteArray contents;
        std::optional<std::uint64_t> token;
    } cases[] = {
        {"42", 42},
        {"42\n", 42},
        {"  42 \n", 42},
        {"\n\t42\r\n", 42},
        {"+42", 42},
        {"007", 7},
        {"0", 0},
        {"18446744073709551615", largest},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"42a", std::nullopt},
        {"a42", std::nullopt},
        {"4 2", std::nullopt},
        {"-42", std::nullopt},
        {"-0", std::nullopt},
        {"+", std::nullopt},
        {"++42", std::nullopt},
        {"0x2A", std::nullopt},
        {"4.2", std::nullopt},
        {"", std::nullopt},
        {"   \n\t", std::nullopt},
        {"\xff"
         "42",
         std::nullopt},
        {"\xd9\xa4\xd9\xa2", std::nullopt}, // Arabic-Indic digits
    };
    const QString path = tokenPath();
    for (const auto& c : cases) {
        writeFile(path, c.contents);
        EXPECT_EQ(FileTokenStore(path).load(), c.token) << c.contents.toStdString();
    }
}

TEST(FileTokenStore, LoadsNothingWithoutAReadableFile) {
    EXPECT_EQ(FileTokenStore(tokenPath()).load(), std::nullopt);
    // Puts a directory where the file belongs: the path now exists but cannot be read as a file,
    // which must also count as no token.
    QDir().mkpath(tokenPath());
    EXPECT_EQ(FileTokenStore(tokenPath()).load(), std::nullopt);
}

TEST(FileTokenStore, CreatingTheStoreTouchesNoFile) {
    FileTokenStore store(tokenPath());
    EXPECT_EQ(store.load(), std::nullopt);
    // Looks at the directory, not just the file, since neither constructing the store nor loading
    // from it may create anything.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tokenPath()).path()));
}

TEST(FileTokenStore, SavedValueIsExactlyItsDigitsAndLoadsBack) {
    const QString path = tokenPath();
    // Zero is a real token and must not be confused with having none; the largest value covers the
    // full range.
    for (const std::uint64_t token : {std::uint64_t{0}, std::uint64_t{1844674407}, largest}) {
        LogCapture capture;
        FileTokenStore store(path);
        store.save(token);
        // Compares raw bytes, so a trailing newline would fail here even though load() accepts
        // one.
        EXPECT_EQ(readFile(path), QByteArray::number(qulonglong(token)));
        EXPECT_EQ(FileTokenStore(path).load(), token);
        EXPECT_TRUE(capture.entries().empty());
    }
    // The replacement is atomic: nothing but the token file is left in its directory.
    EXPECT_EQ(QDir(QFileInfo(path).path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("pf.token")});
}

TEST(FileTokenStore, SaveCreatesMissingDirectoriesWithMode0700) {
    const QString path = tokenPath();
    const QString directory = QFileInfo(path).path();
    const QString parent = QFileInfo(directory).path();
    FileTokenStore(path).save(7);
    // Both new levels are checked, as a save could restrict the innermost directory and leave its
    // parent open to others.
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(FileTokenStore(path).load(), 7u);
}

TEST(FileTokenStore, SaveLeavesAnExistingDirectoryAsItIs) {
    const QString path = tokenPath();
    const QString directory = QFileInfo(path).path();
    QDir().mkpath(directory);
    // Sets the mode explicitly, because what mkpath() gives depends on the process's umask. 0755
    // differs from the 0700 of a directory the store creates, so a changed mode would show.
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
    FileTokenStore(path).save(7);
    EXPECT_EQ(modeOf(directory), 0755u);
    EXPECT_EQ(readFile(path), QByteArray("7"));
}

TEST(FileTokenStore, SavingNoneRemovesTheFileAndKeepsTheDirectory) {
    const QString path = tokenPath();
    FileTokenStore store(path);
    store.save(99);
    LogCapture capture;
    store.save(std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo(QFileInfo(path).path()).isDir());
    EXPECT_EQ(store.load(), std::nullopt);
    // Removing a token that is already gone is not a failure and logs nothing.
    store.save(std::nullopt);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(FileTokenStore, EveryFailedSaveIsLoggedOnceAndSwallowed) {
    const QString root = test::testDirectory();
    const struct {
        const char* name;
        QString blocker; // a file or directory in the way
        bool blockerIsDirectory;
        std::optional<std::uint64_t> token; // what is saved
    } cases[] = {
        // The token's directory is a file, so the directory cannot be created.
        {"directory", root + QStringLiteral("/run/com.ostrivane.nimbrel.helper"), false, 5},
        // A parent of the directory is a file.
        {"parent", root + QStringLiteral("/run"), false, 5},
        // A directory stands where the token file should be written or removed.
        {"write", tokenPath(), true, 5},
        {"remove", tokenPath(), true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The previous case may have left either a directory or a plain file under this name, so
        // both kinds of removal are tried; the one that does not apply has no effect.
        QDir(root + QStringLiteral("/run")).removeRecursively();
        QFile::remove(root + QStringLiteral("/run"));
        if (c.blockerIsDirectory) {
            // The inner directory keeps the blocker from being empty, so it cannot be removed the
            // way an empty directory could. It also shows afterwards whether the blocker was left
            // alone.
            QDir().mkpath(c.blocker + QStringLiteral("/inside"));
        } else {
            // Creates the levels above the blocker as real directories, so the obstacle sits at
            // exactly the level the case names.
            writeFile(c.blocker, "in the way");
        }

        LogCapture capture;
        FileTokenStore(tokenPath()).save(c.token);

        const auto entries = capture.entries();
        // Must be fatal, because the checks below read the first entry.
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].category, QStringLiteral("engine")) << c.name;
        EXPECT_EQ(entries[0].level, LogLevel::error) << c.name;
        const QString prefix = QStringLiteral("Could not persist pf token: ");
        EXPECT_TRUE(entries[0].message.startsWith(prefix)) << entries[0].message.toStdString();
        // The message has to go on after the prefix, so a reason is given as well.
        EXPECT_GT(entries[0].message.size(), prefix.size()) << c.name;
        // What was in the way is untouched.
        if (c.blockerIsDirectory)
            EXPECT_TRUE(QFileInfo(c.blocker + QStringLiteral("/inside")).isDir()) << c.name;
        else
            EXPECT_EQ(readFile(c.blocker), QByteArray("in the way")) << c.name;
    }
}
