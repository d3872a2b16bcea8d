/*
 * Checks how XpcListener makes, takes over, serves and gives up its socket. Most tests build a
 * listener on a fresh path, start it with resume, and use serves() to prove that a real client
 * request gets through to the delegate. Ownership is the common thread: a listener removes the
 * socket file it made, but leaves a live rival's socket, other things at the path, and the file of
 * an adopted socket alone. Listening and accepting are separate states, so clients can queue
 * before resume.
 */
#include "tests/Platform/XpcTestSupport.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace nimbrel {
namespace {

using test::FakeDelegate;
using test::FakePeerCheck;

class XpcListenerTests : public ::testing::Test {
protected:
    // Hands back a listener that has its delegate but no socket yet; the test decides when to call
    // resume.
    std::unique_ptr<XpcListener> makeListener() {
        auto listener = std::make_unique<XpcListener>(path, std::make_shared<FakePeerCheck>(true));
        listener->setDelegate(&delegate);
        return listener;
    }

    // Whether a request over a fresh client connection reaches the delegate's helper.
    bool serves() {
        XpcConnection client(path, std::make_shared<FakePeerCheck>(true));
        client.resume();
        // Compared as a difference, because the delegate keeps its calls for the whole test. The
        // helper does not reply: a recorded call is proof enough, and the client is destroyed on
        // return.
        const auto before = delegate.helper->calls.size();
        client.remoteObjectProxy().send(NimbrelHelperProtocol::Request::status, {});
        return test::waitUntil([&] { return delegate.helper->calls.size() == before + 1; });
    }

    QString path = test::testDirectory() + QStringLiteral("/helper.sock");
    FakeDelegate delegate;
};

TEST_F(XpcListenerTests, SocketIsMadeOnResumeOpenToEveryUserAndRemovedAfterwards) {
    {
        // The inner scope destroys the listener before the last check, which looks for the removed
        // file.
        auto listener = makeListener();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_FALSE(listener->isListening());
        ASSERT_TRUE(listener->resume().has_value());
        EXPECT_TRUE(listener->resume().has_value()); // once is enough
        EXPECT_TRUE(listener->isListening());
        struct stat info {};
        // lstat does not follow links, so the mode is that of the path itself.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // The mask drops the file type bits and leaves the permissions. Connecting to a Unix
        // socket on Linux needs write permission on its file, and the exact 0666 also shows that
        // the umask took nothing away.
        EXPECT_EQ(info.st_mode & 0777, 0666u);
        EXPECT_TRUE(serves());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(XpcListenerTests, StaleSocketOfAVanishedListenerIsReplaced) {
    // Closing a bound Unix socket does not remove its file, which is how a crashed listener would
    // leave the path.
    const int stale = test::rawListen(path);
    ASSERT_GE(stale, 0);
    ::close(stale); // the file stays, nothing answers
    ASSERT_TRUE(QFileInfo::exists(path));

    auto listener = makeListener();
    ASSERT_TRUE(listener->resume().has_value());
    EXPECT_TRUE(serves());
}

TEST_F(XpcListenerTests, LiveListenerIsNotDisplaced) {
    auto first = makeListener();
    ASSERT_TRUE(first->resume().has_value());
    auto second = makeListener();
    const auto result = second->resume();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, XpcListenerError::Code::addressInUse);
    second.reset(); // leaves the first one's socket alone
    EXPECT_TRUE(serves());
}

TEST_F(XpcListenerTests, PathHoldingSomethingElseIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"file",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
        {"directory", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"symbolic link", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), path)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto listener = makeListener();
        const auto result = listener->resume();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, XpcListenerError::Code::pathOccupied);
        // QFileInfo::exists follows links and is false for a dangling one, so a link is also
        // looked for as such.
        EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        listener.reset();
        EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        // Removing comes first because it deletes a file or the link itself. Were the link to /tmp
        // still there, the recursive removal below would work on its target. A directory is not
        // removed here and is left to that second call.
        QFile::remove(path);
        QDir(path).removeRecursively();
    }
}

TEST_F(XpcListenerTests, UnusablePathsAreReported) {
    struct Case {
        QString path;
        int systemError;
    };
    // The first path lacks its parent directory. The second has a name of 120 characters, more
    // than the 108 bytes Linux leaves for a socket address path.
    const Case cases[] = {
        {test::testDirectory() + QStringLiteral("/missing/helper.sock"), ENOENT},
        {test::testDirectory() + u'/' + QString(120, u'x'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        XpcListener listener(c.path, std::make_shared<FakePeerCheck>(true));
        const auto result = listener.resume();
        ASSERT_FALSE(result.has_value());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(result.error(),
                  (XpcListenerError{XpcListenerError::Code::systemError, c.systemError}));
        EXPECT_FALSE(result.error().description(c.path).isEmpty());
    }
}

TEST_F(XpcListenerTests, ListenerWithoutDelegateRefusesEveryConnection) {
    XpcListener listener(path, std::make_shared<FakePeerCheck>(true));
    ASSERT_TRUE(listener.resume().has_value());
    const int raw = test::rawConnect(path);
    // Connecting succeeds even here, as the kernel completes it from the backlog; the refusal
    // shows as a close afterwards.
    ASSERT_GE(raw, 0);
    EXPECT_TRUE(test::waitForClose(raw));
    ::close(raw);
}

TEST_F(XpcListenerTests, ClientsWaitInTheBacklogUntilTheListenerResumes) {
    auto listener = makeListener();
    ASSERT_TRUE(listener->listen().has_value());
    EXPECT_TRUE(listener->isListening());
    EXPECT_FALSE(listener->isAccepting());

    // The client connects and sends at once; nothing reaches the delegate yet.
    XpcConnection client(path, std::make_shared<FakePeerCheck>(true));
    client.resume();
    client.remoteObjectProxy().send(NimbrelHelperProtocol::Request::status, {});
    test::runEventLoop(200);
    EXPECT_TRUE(delegate.connections.empty());
    EXPECT_FALSE(client.isInvalidated());

    ASSERT_TRUE(listener->resume().has_value());
    EXPECT_TRUE(listener->isAccepting());
    EXPECT_TRUE(test::waitUntil([&] { return delegate.helper->calls.size() == 1; }));
}

TEST_F(XpcListenerTests, AdoptedSocketIsServedAndItsFileLeftToItsMaker) {
    // As a service manager passes it on: blocking, and inherited by children.
    const int made = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = test::socketAddress(path);
    ASSERT_EQ(::bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(made, 8), 0);
    {
        auto listener = makeListener();
        // Adopting already counts as listening, but serving starts with resume, just as for a
        // socket the listener made itself.
        ASSERT_TRUE(listener->adoptListeningSocket(made).has_value());
        EXPECT_TRUE(listener->isListening());
        ASSERT_TRUE(listener->resume().has_value());
        EXPECT_TRUE(serves());
        // Both flags were absent when the socket was made above, so the listener must have set
        // them on the adopted descriptor.
        EXPECT_TRUE(::fcntl(made, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(made, F_GETFL) & O_NONBLOCK);
    }
    // The service manager that made the socket keeps its file.
    EXPECT_TRUE(QFileInfo::exists(path));
    // The listener closed the descriptor it owned.
    EXPECT_EQ(::fcntl(made, F_GETFD), -1);
}

TEST_F(XpcListenerTests, OnlyAListeningUnixStreamSocketIsAdopted) {
    struct Case {
        const char* name;
        std::function<int()> make;
        int systemError;
    };
    const Case cases[] = {
        {"closed descriptor", [] { return 1000; }, EBADF},
        {"pipe",
         [] {
             int ends[2] = {-1, -1};
             // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
             // this lambda returns an int.
             EXPECT_EQ(::pipe(ends), 0);
             ::close(ends[1]);
             return ends[0];
         },
         ENOTSOCK},
        {"socket that does not listen",
         [] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }, EINVAL},
        {"datagram socket", [] { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ownership passes with the call to adopt, even when it fails, so the test does not close
        // the descriptor itself.
        const int descriptor = c.make();
        auto listener = makeListener();
        const auto result = listener->adoptListeningSocket(descriptor);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  (XpcListenerError{XpcListenerError::Code::systemError, c.systemError}));
        EXPECT_FALSE(listener->isListening());
        EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1); // owned, so closed
    }
}

} // namespace
} // namespace nimbrel
