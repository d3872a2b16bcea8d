#include "Nimbrel/Shell/SingleInstance.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace nimbrel {
namespace {

using Role = SingleInstance::Role;

// Runs `work` on a thread of its own while this thread serves its event loop; returns what
// the work returned.
template <typename Work> auto whileServing(Work work) {
    using Result = decltype(work());
    std::optional<Result> result;
    std::atomic_bool done = false;
    QThread* thread = QThread::create([&] {
        result = work();
        done = true;
    });
    thread->start();
    const QDeadlineTimer deadline(10'000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread->wait();
    delete thread;
    return *result;
}

class SingleInstanceTests : public ::testing::Test {
protected:
    QString folder = test::testDirectory() + QStringLiteral("/runtime");
};

TEST_F(SingleInstanceTests, ASecondLaunchHandsItsFilesToTheRunningOneAndEnds) {
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), Role::primary);
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);

    const QString previous = QDir::currentPath();
    QDir::setCurrent(test::testDirectory());
    const Role role = whileServing([this] {
        SingleInstance second(folder);
        return second.start({QStringLiteral("relative.nimbrelprofile"),
                             QStringLiteral("/abs/with space/b.nimbrelprofile")});
    });
    QDir::setCurrent(previous);
    EXPECT_EQ(role, Role::handedOver);
    ASSERT_TRUE(launched.count() == 1 || launched.wait(2000));
    EXPECT_EQ(launched.at(0).at(0).toStringList(),
              (QStringList{test::testDirectory() + QStringLiteral("/relative.nimbrelprofile"),
                           QStringLiteral("/abs/with space/b.nimbrelprofile")}));
}

TEST_F(SingleInstanceTests, ALaunchWithoutFilesIsALaunchAgain) {
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), Role::primary);
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);
    EXPECT_EQ(whileServing([this] { return SingleInstance(folder).start({}); }), Role::handedOver);
    ASSERT_TRUE(launched.count() == 1 || launched.wait(2000));
    EXPECT_TRUE(launched.at(0).at(0).toStringList().isEmpty());
}

TEST_F(SingleInstanceTests, TheFirstLaunchAfterTheRunningOneEndedRunsItself) {
    {
        SingleInstance running(folder);
        ASSERT_EQ(running.start({}), Role::primary);
    }
    SingleInstance next(folder);
    EXPECT_EQ(next.start({}), Role::primary);
    EXPECT_TRUE(QFileInfo::exists(next.socketPath()));
}

TEST_F(SingleInstanceTests, AnOversizedMessageIsIgnored) {
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), Role::primary);
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);
    const QString path = running.socketPath();
    whileServing([path] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(2000))
            return false;
        socket.write(QByteArray(SingleInstance::maximumMessageSize + 10, '['));
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000))
            ;
        socket.disconnectFromServer();
        return true;
    });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(launched.count(), 0);
}

TEST(SingleInstanceMessages, OnlyAbsolutePathsAreTakenFromAMessage) {
    struct Case {
        QByteArray message;
        QStringList paths;
    };
    const Case cases[] = {
        {SingleInstance::message({QStringLiteral("/a/b.nimbrelprofile")}),
         {QStringLiteral("/a/b.nimbrelprofile")}},
        {"[\"/x/../y/p.nimbrelprofile\", \"relative.nimbrelprofile\", 7, null, \"\"]",
         {QStringLiteral("/y/p.nimbrelprofile")}},
        {"[\"/a\\u0000b\"]", {}},
        {"{\"files\": [\"/a\"]}", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleInstance::pathsInMessage(c.message), c.paths) << c.message.toStdString();
}

} // namespace
} // namespace nimbrel
