/*
 * Checks how a socket peer is identified and which peers are admitted. Credentials are read from a
 * socket this process holds at both ends, then passed, or made up by hand, to the application
 * check, which judges the peer's executable, and the root check, which judges its uid.
 */
#include "Platform/XpcPeerCheck.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel {
namespace {

// Both ends of a socket pair belong to this process.
struct SocketPair {
    // EXPECT is used because a fatal assertion cannot return from a constructor.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

XpcPeerCredentials ownCredentials() {
    return {::getpid(), ::getuid(), ::getgid()};
}

TEST(XpcPeerCheckTests, CredentialsAreThoseOfThePeerProcess) {
    SocketPair pair;
    EXPECT_EQ(xpcPeerCredentials(pair.ends[0]), ownCredentials());
    EXPECT_EQ(xpcPeerCredentials(-1), std::nullopt);
    // A file is no socket.
    QFile file(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The descriptor is valid but not a socket, so unlike -1 above it fails for its kind.
    EXPECT_EQ(xpcPeerCredentials(file.handle()), std::nullopt);
}

TEST(XpcPeerCheckTests, ApplicationCheckAdmitsOnlyTheInstalledExecutable) {
    const QString program = QCoreApplication::applicationFilePath();
    const QString link = test::testDirectory() + QStringLiteral("/nimbrel");
    ASSERT_TRUE(QFile::link(program, link));
    const QString copy = test::testDirectory() + QStringLiteral("/copy");
    ASSERT_TRUE(QFile::copy(program, copy));

    struct Case {
        QString installed;
        XpcPeerCredentials peer;
        bool accepted;
    };
    // The copy shows that equal content is not enough: the file itself must match. The last three
    // rows keep the right path and user but name pids that belong to no ordinary running process,
    // so the verdict has to depend on the pid.
    const Case cases[] = {
        {program, ownCredentials(), true},
        // The installed path may be a symbolic link to the executable.
        {link, ownCredentials(), true},
        // The same bytes elsewhere are another program.
        {copy, ownCredentials(), false},
        {QStringLiteral("/usr/bin/nimbrel-missing"), ownCredentials(), false},
        {program, {0, ::getuid(), ::getgid()}, false},
        {program, {-1, ::getuid(), ::getgid()}, false},
        {program, {0x3fffffff, ::getuid(), ::getgid()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.toStdString() + " pid " + std::to_string(c.peer.pid));
        EXPECT_EQ(XpcApplicationPeerCheck(c.installed).accepts(c.peer), c.accepted);
    }
}

TEST(XpcPeerCheckTests, ApplicationCheckDefaultsToTheConfiguredExecutable) {
    const QString installed = XpcApplicationPeerCheck::installedExecutable();
    EXPECT_TRUE(QDir::isAbsolutePath(installed));
    EXPECT_EQ(QFileInfo(installed).fileName(), QStringLiteral("nimbrel"));
    // The test program is not the installed application.
    EXPECT_FALSE(XpcApplicationPeerCheck().accepts(ownCredentials()));
}

TEST(XpcPeerCheckTests, RootCheckAdmitsOnlyUidZero) {
    const XpcRootPeerCheck check;
    EXPECT_TRUE(check.accepts({1, 0, 0}));
    // The gid plays no part: 1000 is accepted with uid 0, while the next line is refused despite
    // gid 0. Pid 1 does not help either, as the last line shows.
    EXPECT_TRUE(check.accepts({4242, 0, 1000}));
    EXPECT_FALSE(check.accepts({4242, 1000, 0}));
    EXPECT_FALSE(check.accepts({1, 65534, 65534}));
}

} // namespace
} // namespace nimbrel
