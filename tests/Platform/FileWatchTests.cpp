/*
 * Checks that a file watch reports edits, replacement, renaming, deletion and permission changes,
 * falls silent once cancelled, and cannot be created for a missing file. The fixture writes the
 * file before each test, and changes are reported while the event loop runs, so each check turns
 * the loop first.
 */
#include "Platform/FileWatch.h"

#include "tests/Platform/XpcTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace nimbrel {
namespace {

class FileWatchTests : public ::testing::Test {
protected:
    void SetUp() override { write(path, "old build"); }

    // Static, so that the case lambdas can call it without capturing anything. A failed ASSERT
    // here leaves only this function, not the calling test.
    static void write(const QString& file, const QByteArray& content) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }

    QString path = test::testDirectory() + QStringLiteral("/program");
};

TEST_F(FileWatchTests, EveryWayOfReplacingTheFileIsNoticed) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
    };
    // The permission case has to stay last: it leaves the file read-only, and the write() that
    // opens another round could then fail.
    const Case cases[] = {
        {"written in place",
         [](const QString& file) {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::Append));
             out.write("patch");
         }},
        {"new file renamed over it",
         [](const QString& file) {
             const QString fresh = file + QStringLiteral(".new");
             write(fresh, "new build");
             // Plain rename() replaces an existing target in one step, whereas QFile::rename()
             // refuses to overwrite.
             ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(),
                                QFile::encodeName(file).constData()),
                       0);
         }},
        {"renamed away",
         [](const QString& file) {
             ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".old")));
         }},
        {"deleted", [](const QString& file) { ASSERT_TRUE(QFile::remove(file)); }},
        {"permissions changed",
         [](const QString& file) { ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the file back after a case that moved or deleted it, before the watch exists, so
        // that this write is not counted.
        write(path, "old build");
        // Held open, as a running program holds its image: the file outlives its last link, so
        // losing that link shows only as a metadata change.
        QFile image(path);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        auto watch = FileWatch::create(path);
        ASSERT_NE(watch, nullptr);
        int changes = 0;
        QObject::connect(watch.get(), &FileWatch::changed, [&] { ++changes; });
        // Creating the watch must not itself count as a change.
        test::runEventLoop(20);
        EXPECT_EQ(changes, 0);
        c.change(path);
        // At least one, not exactly one, because a single change can raise several events.
        EXPECT_TRUE(test::waitUntil([&] { return changes > 0; }));
    }
}

TEST_F(FileWatchTests, CancelledWatchStaysSilent) {
    auto watch = FileWatch::create(path);
    ASSERT_NE(watch, nullptr);
    int changes = 0;
    QObject::connect(watch.get(), &FileWatch::changed, [&] {
        ++changes;
        watch->cancel(); // from inside its own signal, as the helper does
    });
    write(path, "first");
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(watch->isCancelled());
    // This write both truncates and fills the file, so there is more than one chance for a
    // cancelled watch to speak up.
    write(path, "second");
    test::runEventLoop(100);
    EXPECT_EQ(changes, 1);
}

TEST_F(FileWatchTests, MissingFileCannotBeWatched) {
    EXPECT_EQ(FileWatch::create(path + QStringLiteral(".missing")), nullptr);
}

} // namespace
} // namespace nimbrel
