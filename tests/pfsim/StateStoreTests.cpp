/*
 * Checks where the simulated tools keep their state and that it survives a save and a load. The
 * location depends on a marker directory beside the executable, with a fixed installed directory
 * as the fallback. Each test works below its own test directory.
 */
#include "tools/pfsim/StateStore.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace nimbrel::pfsim {
namespace {

TEST(StateStore, StateLivesBesideTheExecutableOnlyWhenItsDirectoryExists) {
    const QString directory = test::testDirectory();
    const QString installed = QString::fromLatin1(StateStore::installedDirectory);
    EXPECT_EQ(StateStore::directoryBeside(directory), installed);

    // A plain file by that name is no marker.
    QFile file(directory + QStringLiteral("/pfsim-state"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(StateStore::directoryBeside(directory), installed);

    // The file has to go first, because mkdir fails while the name is taken.
    ASSERT_TRUE(file.remove());
    ASSERT_TRUE(QDir(directory).mkdir(QStringLiteral("pfsim-state")));
    EXPECT_EQ(StateStore::directoryBeside(directory), directory + QStringLiteral("/pfsim-state"));
}

TEST(StateStore, NothingStoredLoadsAFreshStateAndASavedStateLoadsBack) {
    StateStore store(test::testDirectory() + QStringLiteral("/state"));
    // The lock is taken before the first load or save, and the store's directory exists from then
    // on.
    ASSERT_TRUE(store.lock().has_value());
    EXPECT_EQ(QFileInfo(store.directory()).permissions() & QFile::ReadOther, QFile::Permissions());
    const auto fresh = store.load();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, PfsimState{});

    PfsimState state;
    state.nextToken = 3;
    state.tokens = {1, 2};
    ASSERT_TRUE(store.save(state).has_value());
    EXPECT_EQ(store.load(), state);
    // The exact list also shows that saving leaves no temporary file behind.
    EXPECT_EQ(QDir(store.directory()).entryList(QDir::Files),
              (QStringList{QStringLiteral("state.json"), QStringLiteral("state.lock")}));
}

} // namespace
} // namespace nimbrel::pfsim
