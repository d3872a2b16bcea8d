/*
 * Checks that one running instance per runtime folder takes over the files of later launches. The
 * first start() becomes primary; a later one sends it its paths as a JSON array and returns
 * handedOver, and the primary emits launchedAgain. Several tests play both sides in this process,
 * with the other side on a thread of its own so that the primary's event loop stays free. Others
 * check what an ended, released or crashed instance leaves behind, how messages are read, and the
 * real program started twice.
 */
#include "Nimbrel/Shell/SingleInstance.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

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
    // The running instance answers from this thread's event loop, so a launch that waited for it
    // here would hold up its own answer.
    QThread* thread = QThread::create([&] {
        result = work();
        // The flag only ends the loop below; the result is read after wait(), when the thread has
        // finished writing it.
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
    // Not created here: tests that put files into it make it first.
    QString folder = test::testDirectory() + QStringLiteral("/runtime");
};

TEST_F(SingleInstanceTests, ASecondLaunchHandsItsFilesToTheRunningOneAndEnds) {
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), Role::primary);
    QSignalSpy launched(&running, &SingleInstance::launchedAgain);

    const QString previous = QDir::currentPath();
    // The relative file name has to be resolved by the launch that is given it, so the current
    // folder is set for that time. It belongs to the whole process and is put back before a failed
    // check can leave the test.
    QDir::setCurrent(test::testDirectory());
    const Role role = whileServing([this] {
        SingleInstance second(folder);
        return second.start({QStringLiteral("relative.nimbrelprofile"),
                             QStringLiteral("/abs/with space/b.nimbrelprofile")});
    });
    QDir::setCurrent(previous);
    EXPECT_EQ(role, Role::handedOver);
    // The signal may already have come while the work ran, and wait() sees only later ones; hence
    // the count first.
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
        // The inner scope destroys this instance, which must free the folder for the next start.
        SingleInstance running(folder);
        ASSERT_EQ(running.start({}), Role::primary);
    }
    SingleInstance next(folder);
    EXPECT_EQ(next.start({}), Role::primary);
    EXPECT_TRUE(QFileInfo::exists(next.socketPath()));
}

TEST_F(SingleInstanceTests, AReleasedInstanceLetsTheNextLaunchRunItself) {
    // As before the updated program starts: the old process still runs, but has let go.
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), Role::primary);
    running.release();
    // The first instance still exists here, so only release() can have freed the folder.
    SingleInstance next(folder);
    EXPECT_EQ(next.start({}, std::chrono::milliseconds(200)), Role::primary);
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
        // Ten bytes over the limit. The write may only be queued, so the loop pushes it out until
        // nothing is left or a wait fails, as when the other side hangs up.
        socket.write(QByteArray(SingleInstance::maximumMessageSize + 10, '['));
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000))
            ;
        socket.disconnectFromServer();
        return true;
    });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(launched.count(), 0);
}

TEST_F(SingleInstanceTests, ALockLeftByACrashedRunIsTakenOver) {
    ASSERT_TRUE(QDir().mkpath(folder));
    // What a crashed run leaves: its lock, naming a process that is gone, and its socket file.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished(5000));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999'999;
    QFile lock(folder + QStringLiteral("/com.ostrivane.nimbrel.instance.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Process number, program name and host name, one a line. The host is this one, since a
    // process number says nothing about another machine.
    lock.write(QByteArray::number(deadPid) + "\nnimbrel\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();
    // An ordinary file where the socket belongs; start() must get past it and still become
    // primary.
    QFile socketFile(folder + QStringLiteral("/com.ostrivane.nimbrel.instance"));
    ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
    socketFile.close();
    SingleInstance next(folder);
    EXPECT_EQ(next.start({}), Role::primary);
}

// The real program, launched twice in a fresh runtime folder: the second launch hands its files
// to the first and ends; the first receives them.
TEST_F(SingleInstanceTests, TheProgramLaunchedAgainHandsOverItsFilesAndEnds) {
    // Both processes share this environment. Its folders keep the user's own profiles and running
    // instance out of the test, the offscreen platform needs no display, and no address leads to
    // the user's session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = test::testDirectory();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner only, as the XDG rules demand of a runtime folder.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Two profile files to hand over, the second with its extension in capitals, and a text
    // file; the running application imports the two, in order, into its profiles file.
    const auto writeProfile = [&home](const QString& name, const QString& fileName) {
        Profile profile = BuiltInProfiles::all().front();
        // Both profiles copy the same built-in one; a new id keeps them apart.
        profile.id = QUuid::createUuid();
        profile.name = name;
        const auto document = ProfileTransfer::encode({profile});
        QFile file(home + QLatin1Char('/') + fileName);
        return document && file.open(QIODevice::WriteOnly) && file.write(*document) > 0;
    };
    ASSERT_TRUE(
        writeProfile(QStringLiteral("Handed Over"), QStringLiteral("import.nimbrelprofile")));
    ASSERT_TRUE(
        writeProfile(QStringLiteral("Second Handed"), QStringLiteral("Second.NIMBRELPROFILE")));
    QFile notes(home + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("{}");
    notes.close();
    const QString profilesFile = home + QStringLiteral("/.local/share/Nimbrel/Profiles.json");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(NIMBREL_APP_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray output;
    const QDeadlineTimer launched(15'000);
    // Ends early when the program stops, and otherwise after 15 seconds; what it wrote then goes
    // into the failure message.
    while (!output.contains("Nimbrel launched") && !launched.hasExpired() &&
           first.state() == QProcess::Running) {
        first.waitForReadyRead(100);
        output += first.readAll();
    }
    ASSERT_TRUE(output.contains("Nimbrel launched")) << output.toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    // The first process is given no working folder, so the relative names must be made absolute
    // before they are handed over.
    second.setWorkingDirectory(home);
    second.start(QStringLiteral(NIMBREL_APP_BINARY),
                 {QStringLiteral("import.nimbrelprofile"), QStringLiteral("notes.txt"),
                  QStringLiteral("Second.NIMBRELPROFILE")});
    ASSERT_TRUE(second.waitForFinished(15'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardError().contains("Nimbrel launched"));

    // The running one got the profile file and imported it through its profiles window.
    const auto stored = [&] {
        QFile file(profilesFile);
        // A file not yet written reads as empty, so the loop below just goes on.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QDeadlineTimer received(10'000);
    // The files are imported in order, so once the second profile is stored the first must be too.
    while (!stored().contains("Second Handed") && !received.hasExpired()) {
        first.waitForReadyRead(100);
        output += first.readAll();
    }
    const QByteArray profiles = stored();
    EXPECT_TRUE(profiles.contains("Handed Over")) << output.toStdString();
    // indexOf() gives -1 for a missing name, so a missing second profile fails here as well.
    EXPECT_LT(profiles.indexOf("Handed Over"), profiles.indexOf("Second Handed"));
    EXPECT_EQ(first.state(), QProcess::Running);
    // SIGTERM goes through the quit path: with conditioning off the application ends at once.
    first.terminate();
    if (!first.waitForFinished(5000)) {
        // Keeps a program that does not quit from outliving the test; the exit status check below
        // then fails.
        first.kill();
        first.waitForFinished(5000);
    }
    output += first.readAll();
    EXPECT_TRUE(output.contains("Quit requested (stop signal)")) << output.toStdString();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(SingleInstanceMessages, OnlyAbsolutePathsAreTakenFromAMessage) {
    struct Case {
        QByteArray message;
        QStringList paths;
    };
    // Paths come out normalized: "/x/../y/p.nimbrelprofile" becomes "/y/p.nimbrelprofile", while
    // the relative path, the number, the null and the empty text beside it are dropped without
    // spoiling the rest. A path with a null character in it is dropped too. An object, broken JSON
    // or an empty message gives no paths at all.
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
