/*
 * Runs a GoogleTest program under a Qt application object and gives each test a private directory.
 * A listener appended before the run creates the directory at test start, points HOME and two XDG
 * variables at it and drops it at test end; testDirectory() reads the same pointer.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#ifdef NIMBREL_GUI_TESTS
#include <QApplication>
#endif
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nimbrel::test {

namespace {

std::unique_ptr<QTemporaryDir> currentDirectory;

// Gives every test its own empty directory and HOME.
class FreshDirectoryListener final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        currentDirectory = std::make_unique<QTemporaryDir>();
        qputenv("HOME", currentDirectory->path().toUtf8());
        qputenv("XDG_DATA_HOME",
                (currentDirectory->path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME",
                (currentDirectory->path() + QStringLiteral("/.config")).toUtf8());
    }
    // Destroying the QTemporaryDir also removes its files, so nothing a test leaves there reaches
    // the next one.
    void OnTestEnd(const ::testing::TestInfo&) override { currentDirectory.reset(); }
};

} // namespace

// Between tests the pointer is null and the result is an empty string.
QString testDirectory() {
    return currentDirectory ? currentDirectory->path() : QString();
}

} // namespace nimbrel::test

int main(int argc, char** argv) {
    // Test discovery runs this program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Times of day print the same on every machine.
    qputenv("TZ", "UTC");
#ifdef NIMBREL_GUI_TESTS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new nimbrel::test::FreshDirectoryListener);
    return RUN_ALL_TESTS();
}
