/*
 * Runs SettingsUserDefaults on actual files in the test directory. The first test sends a
 * hand-written file through AppPreferences and compares the complete file text after reading and
 * after writing. The second puts a directory in the file's place, so the write fails and only the
 * log and the value held in memory can be checked.
 */
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/SettingsUserDefaults.h"
#include "Platform/Log.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

using namespace nimbrel;

namespace {

QString settingsPath() {
    return test::testDirectory() + QStringLiteral("/.config/Nimbrel/Nimbrel.conf");
}

// A file that cannot be opened is reported here and read as empty text, so the caller's comparison
// fails too.
QString readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QString& path, const QString& text) {
    // QFile does not create missing folders, so opening would fail without this step.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text.toUtf8());
}

} // namespace

// A settings file keeps every value as text; the preferences read that text back and write each
// change to the file at once.
TEST(SettingsUserDefaults, PreferencesReadTheTextFormsOfAFileAndWriteThroughAtOnce) {
    writeFile(
        settingsPath(),
        QStringLiteral("[General]\n"
                       "TimeLimitSeconds=300\n"
                       "ConfirmQuitWhileConditioning=false\n"
                       "LastUsedProfileID=abcdef01-2345-4678-89ab-cdef01234567\n"
                       "ToggleShortcut=\"@ByteArray({\\\"keyCode\\\":49,\\\"modifiers\\\":24})\"\n"
                       "LaunchBehavior=1\n"
                       "LastActiveProfileID=abcdef01-2345-4678-89ab-cdef01234567\n"
                       "QuitBehavior=ask\n"));
    auto defaults = std::make_shared<SettingsUserDefaults>(settingsPath());
    AppPreferences preferences(defaults);

    EXPECT_EQ(preferences.timeLimit(), TimeLimit::fiveMinutes);
    EXPECT_FALSE(preferences.confirmsQuitWhileConditioning());
    EXPECT_EQ(preferences.lastUsedProfileID(),
              QUuid::fromString(QStringLiteral("ABCDEF01-2345-4678-89AB-CDEF01234567")));
    EXPECT_EQ(preferences.toggleShortcut(),
              GlobalShortcut::make(49, GlobalShortcut::Modifiers::command));
    // Nothing has been set yet, but the file is already different: three keys are gone, the id is
    // in upper case and the shortcut's modifiers went from 24 to 8. Since 24 is 16 + 8, only the
    // part standing for `command` was kept.
    EXPECT_EQ(readFile(settingsPath()),
              QStringLiteral(
                  "[General]\n"
                  "ConfirmQuitWhileConditioning=false\n"
                  "LastUsedProfileID=ABCDEF01-2345-4678-89AB-CDEF01234567\n"
                  "TimeLimitSeconds=300\n"
                  "ToggleShortcut=\"@ByteArray({\\\"keyCode\\\":49,\\\"modifiers\\\":8})\"\n"));

    preferences.setTimeLimit(TimeLimit::oneHour);
    preferences.setConfirmsQuitWhileConditioning(true);
    preferences.setLastUsedProfileID(std::nullopt);
    preferences.setToggleShortcut(std::nullopt);
    // Setting a preference to none removes its key instead of storing an empty value, so just two
    // lines remain; one hour is kept as 3600 seconds.
    EXPECT_EQ(readFile(settingsPath()), QStringLiteral("[General]\n"
                                                       "ConfirmQuitWhileConditioning=true\n"
                                                       "TimeLimitSeconds=3600\n"));

    // Another process reading the file sees the same preferences.
    AppPreferences reread(std::make_shared<SettingsUserDefaults>(settingsPath()));
    EXPECT_EQ(reread.timeLimit(), TimeLimit::oneHour);
    EXPECT_TRUE(reread.confirmsQuitWhileConditioning());
}

TEST(SettingsUserDefaults, AFileThatCannotBeWrittenIsLoggedAndTheValueKeptForTheRun) {
    // A directory where the file should be: writing fails, even for root.
    QDir().mkpath(settingsPath());
    // Capturing starts before the object is created. As exactly one line is expected, opening the
    // unusable path must log nothing by itself.
    LogCapture log;
    SettingsUserDefaults defaults(settingsPath());
    // The call has no result to report a failure with, so the log line is the only sign of it.
    defaults.setValue(QStringLiteral("TimeLimitSeconds"), qint64(30));
    EXPECT_EQ(defaults.value(QStringLiteral("TimeLimitSeconds")), QVariant(qint64(30)));
    const std::vector<QString> expected{
        QStringLiteral("app error: Could not write the preferences to ") + settingsPath()};
    EXPECT_EQ(log.lines(), expected);
}
