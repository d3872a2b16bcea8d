/*
 * Checks launch at login through a desktop entry in the XDG autostart folder, and how the manager
 * used without systemd judges the helper. The entry is tested on its own for its folder, quoting,
 * hidden state and renewal, and once through AppSetup from switching on to switching off. Tests
 * that touch entries first point XDG_CONFIG_HOME below the test directory, which keeps them out of
 * the user's own configuration. The variable belongs to the whole process and is not restored, so
 * a new test that writes entries has to set it too.
 */
#include "Platform/Desktop/ServiceManagement/StandaloneServiceManager.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"

#include "Nimbrel/Shell/AppSetup.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace nimbrel {
namespace {

TEST(XdgAutostartTests, TheFolderFollowsXdgConfigHome) {
    const QString home = test::testDirectory();
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    // The variable is looked up on each call: the same static function gives another folder once
    // the value changes below.
    EXPECT_EQ(XdgAutostart::autostartFolder(), home + QStringLiteral("/config/autostart"));
    // A relative value counts as unset, so the file goes under ~/.config.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgAutostart::autostartFolder(),
              QDir::homePath() + QStringLiteral("/.config/autostart"));
}

TEST(XdgAutostartTests, ExecArgumentsAreQuotedWhereTheyMustBe) {
    EXPECT_EQ(XdgAutostart::execArgument(QStringLiteral("/usr/bin/nimbrel")),
              QStringLiteral("/usr/bin/nimbrel"));
    EXPECT_EQ(XdgAutostart::execArgument(QStringLiteral("/opt/My Apps/nimbrel")),
              QStringLiteral("\"/opt/My Apps/nimbrel\""));
    // Without the C++ escapes, the path holds a dollar sign, a double quote, a backtick and a
    // backslash. Inside the added quotes, each of the four gets a backslash in front.
    EXPECT_EQ(XdgAutostart::execArgument(QStringLiteral("/opt/a$b\"c`d\\e/nimbrel")),
              QStringLiteral("\"/opt/a\\$b\\\"c\\`d\\\\e/nimbrel\""));
    // In an Exec line a percent sign begins a field code, so a literal one is doubled. That alone
    // does not call for quotes.
    EXPECT_EQ(XdgAutostart::execArgument(QStringLiteral("/opt/100%/nimbrel")),
              QStringLiteral("/opt/100%%/nimbrel"));
}

// Launch at login through the application's setup, over the service manager used where
// systemd does not run, in a temporary XDG_CONFIG_HOME.
TEST(XdgAutostartTests, LaunchAtLoginCreatesAndRemovesTheAutostartFile) {
    const QString config = test::testDirectory() + QStringLiteral("/xdg-config");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    StandaloneServiceManager services(test::testDirectory() + QStringLiteral("/no-helper.sock"),
                                      QStringLiteral("/nowhere/helper"),
                                      XdgAutostart(QStringLiteral("com.ostrivane.nimbrel.desktop"),
                                                   QStringLiteral("/opt/Nimbrel 1/bin/nimbrel")));
    AppSetup setup(services);
    EXPECT_FALSE(setup.launchAtLogin());
    // Nothing listens on the socket and the helper's path does not exist. Launch at login has to
    // work all the same, as it depends on the autostart file alone.
    EXPECT_EQ(setup.helperState(), HelperInstallState::notFound);

    ASSERT_TRUE(setup.setLaunchAtLogin(true).has_value());
    EXPECT_TRUE(setup.launchAtLogin());
    EXPECT_FALSE(setup.launchAtLoginNeedsApproval());
    QFile file(config + QStringLiteral("/autostart/com.ostrivane.nimbrel.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    // The marker tells the program that the session started it, not the user.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Nimbrel 1/bin/nimbrel\" --at-login\n")))
        << text.toStdString();

    ASSERT_TRUE(setup.setLaunchAtLogin(false).has_value());
    EXPECT_FALSE(setup.launchAtLogin());
    // QFile::exists() looks at the disk again, so the closed object can be used to check that the
    // file is gone.
    EXPECT_FALSE(file.exists());
    // Removing what is not there is no error.
    EXPECT_TRUE(setup.setLaunchAtLogin(false).has_value());
}

TEST(XdgAutostartTests, AHiddenEntryDoesNotCount) {
    qputenv("XDG_CONFIG_HOME", (test::testDirectory() + QStringLiteral("/c")).toUtf8());
    XdgAutostart item(QStringLiteral("x.desktop"), QStringLiteral("/bin/x"));
    ASSERT_TRUE(item.enable().has_value());
    EXPECT_EQ(item.status(), ServiceStatus::enabled);
    QFile file(item.filePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    // The command is still in the file and the same object reported enabled a moment ago, so
    // status() must read the entry afresh and treat a hidden one as absent.
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
}

TEST(XdgAutostartTests, AFolderWhereTheFileShouldBeIsAnError) {
    qputenv("XDG_CONFIG_HOME", (test::testDirectory() + QStringLiteral("/c")).toUtf8());
    XdgAutostart item(QStringLiteral("x.desktop"), QStringLiteral("/bin/x"));
    // Creates a folder at the entry's own path, so it cannot be opened for writing. Unlike missing
    // permissions, this also stops a process running as root.
    ASSERT_TRUE(QDir().mkpath(item.filePath()));
    const auto result = item.enable();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().localizedDescription.contains(item.filePath()));
    EXPECT_EQ(item.status(), ServiceStatus::notRegistered);
}

// The registration's outcome; this manager decides at once.
ServiceResult registered(ServiceManager& services) {
    // The lambda holds this local by reference, which works only because the continuation runs
    // before the function returns. A manager that answered later would write to a variable that no
    // longer exists.
    std::optional<ServiceResult> outcome;
    services.registerDaemon(ApprovalPrompt::allowed).then([&](ServiceResult result) {
        outcome = result;
    });
    EXPECT_TRUE(outcome.has_value());
    // EXPECT_TRUE records a failure but does not stop, so a fallback is needed for an outcome that
    // never came.
    return outcome.value_or(ServiceResult{});
}

// Entries an earlier version wrote start the program without the login argument; only those
// are written again, so that their launches count as login launches.
TEST(XdgAutostartTests, OnlyAnEnabledEntryOfAnEarlierVersionIsRenewed) {
    const QString config = test::testDirectory() + QStringLiteral("/xdg-config");
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const XdgAutostart current(QStringLiteral("com.ostrivane.nimbrel.desktop"),
                               QStringLiteral("/opt/Nimbrel 1/bin/nimbrel"));
    const QByteArray earlier = "[Desktop Entry]\nType=Application\nName=Nimbrel\n"
                               "Exec=\"/opt/Nimbrel 1/bin/nimbrel\"\nTerminal=false\n";
    struct Case {
        const char* name;
        std::optional<QByteArray> before; // none: no entry
        bool isRenewed;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, false},
        {"an earlier version's entry", earlier, true},
        {"the current entry", current.entryText().toUtf8(), false},
        {"a hidden earlier entry", earlier + "Hidden=true\n", false},
        {"an entry whose command was changed",
         "[Desktop Entry]\nType=Application\nExec=env QT_SCALE_FACTOR=2 nimbrel\n", false},
    };
    for (const Case& c : cases) {
        XdgAutostart item = current;
        // Removes the entry of the previous row, which would otherwise still be there for a row
        // that expects none.
        QDir(config).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(XdgAutostart::autostartFolder()));
        // The file is closed, and so flushed, at the end of this block, before the renewal reads
        // it.
        if (c.before) {
            QFile file(item.filePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.before);
        }
        ASSERT_TRUE(item.renewIfOutdated().has_value()) << c.name;
        QFile file(item.filePath());
        // Renewal must not create an entry, as that would switch on launch at login for someone
        // who had not chosen it.
        if (!c.before) {
            EXPECT_FALSE(file.exists()) << c.name;
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray after = file.readAll();
        if (c.isRenewed)
            EXPECT_EQ(after, item.entryText().toUtf8()) << c.name;
        else
            EXPECT_EQ(after, *c.before) << c.name;
    }
    // The renewed row is compared with entryText() itself, so this line is what proves that the
    // text carries the argument.
    EXPECT_TRUE(current.entryText().contains(QStringLiteral(" --at-login\n")));
}

TEST(StandaloneServiceManagerTests, TheHelperCountsAsEnabledOnlyWhileRootListens) {
    const QString socket = test::testDirectory() + QStringLiteral("/helper.sock");
    StandaloneServiceManager services(
        socket, QStringLiteral("/nowhere/helper"),
        XdgAutostart(QStringLiteral("x.desktop"), QStringLiteral("/bin/x")));
    // Nothing listens, and this installation has no helper.
    EXPECT_EQ(services.daemonStatus(), ServiceStatus::notFound);
    const auto refused = registered(services);
    ASSERT_FALSE(refused.has_value());
    // The refusal has to name the command with which the user can start the helper as root.
    EXPECT_TRUE(
        refused.error().localizedDescription.contains(QStringLiteral("sudo /nowhere/helper")));

    QLocalServer server;
    ASSERT_TRUE(server.listen(socket));
    // This test's own process listens: root only when the tests run as root (as in CI).
    const bool root = ::getuid() == 0;
    // The same manager answers anew after the server starts. A listening socket is not enough,
    // because the user behind it decides.
    EXPECT_EQ(services.daemonStatus(), root ? ServiceStatus::enabled : ServiceStatus::notFound);
    EXPECT_EQ(registered(services).has_value(), root);
}

} // namespace
} // namespace nimbrel
