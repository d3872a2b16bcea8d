#include "Platform/ServiceWatchdog.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// systemd's side: the notification socket it passes to a service, and the variables that
// name it and ask for the pings.
class FakeNotifySocket {
public:
    FakeNotifySocket() {
        const QByteArray path =
            QFile::encodeName(test::testDirectory() + QStringLiteral("/notify"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::setenv("NOTIFY_SOCKET", path.constData(), 1);
    }
    ~FakeNotifySocket() {
        ::close(m_fd);
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
    }

    static void askForPings(std::chrono::microseconds time, pid_t pid = ::getpid()) {
        ::setenv("WATCHDOG_USEC", QByteArray::number(qint64(time.count())).constData(), 1);
        ::setenv("WATCHDOG_PID", QByteArray::number(pid).constData(), 1);
    }

    // The messages that arrived since the last call, without waiting.
    QStringList received() {
        QStringList messages;
        char buffer[512];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (size < 0)
                return messages;
            messages.append(QString::fromUtf8(buffer, size));
        }
    }

private:
    int m_fd = -1;
};

TEST(ServiceWatchdog, TheWatchdogTimeIsTakenOnlyWhenItIsMeantForThisProcess) {
    FakeNotifySocket socket;
    struct Case {
        std::optional<std::chrono::microseconds> asked;
        pid_t pid;
        std::optional<std::chrono::microseconds> taken;
    };
    const Case cases[] = {
        {std::nullopt, ::getpid(), std::nullopt},
        {10s, ::getpid(), 10s},
        // A variable inherited from a parent that systemd watches.
        {10s, ::getppid(), std::nullopt},
    };
    for (const Case& c : cases) {
        ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
        if (c.asked)
            FakeNotifySocket::askForPings(*c.asked, c.pid);
        ServiceWatchdog watchdog;
        EXPECT_EQ(watchdog.watchdogTime(), c.taken);
        // Ready is said either way; pings only when asked for.
        ASSERT_TRUE(watchdog.start().has_value());
        const QStringList expected =
            c.taken ? QStringList{QStringLiteral("READY=1"), QStringLiteral("WATCHDOG=1")}
                    : QStringList{QStringLiteral("READY=1")};
        EXPECT_EQ(socket.received(), expected);
    }
}

TEST(ServiceWatchdog, PingsComeFromTheEventLoopAndStopWhileItIsBlocked) {
    FakeNotifySocket socket;
    FakeNotifySocket::askForPings(200ms);
    ServiceWatchdog watchdog;
    ASSERT_TRUE(watchdog.start().has_value());
    QStringList messages;
    ASSERT_TRUE(waitUntil([&] {
        messages += socket.received();
        return messages.count(QStringLiteral("WATCHDOG=1")) >= 4;
    }));
    EXPECT_EQ(messages.constFirst(), QStringLiteral("READY=1"));
    EXPECT_EQ(messages.count(QStringLiteral("READY=1")), 1);

    // A hung loop: three watchdog times without a turn, and not one ping meanwhile, so systemd
    // would end the process.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(socket.received(), QStringList());

    // Once the loop turns again, so do the pings.
    messages.clear();
    ASSERT_TRUE(waitUntil([&] {
        messages += socket.received();
        return messages.count(QStringLiteral("WATCHDOG=1")) >= 2;
    }));
}

TEST(ServiceWatchdog, WithoutAServiceManagerNothingIsSentAndNothingFails) {
    ::unsetenv("NOTIFY_SOCKET");
    ServiceWatchdog watchdog;
    EXPECT_FALSE(watchdog.watchdogTime().has_value());
    EXPECT_TRUE(watchdog.start().has_value());
}

} // namespace
} // namespace nimbrel
