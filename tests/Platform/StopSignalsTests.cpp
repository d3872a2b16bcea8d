/*
 * Checks that the first stop signal is reported from the event loop and restores the default
 * handling, so that a second one would end the process, and that destroying the object brings back
 * the earlier handling. The signals are raised in the test process itself, so the handlers must be
 * in place first.
 */
#include "Platform/StopSignals.h"
#include "tests/Platform/XpcTestSupport.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <vector>

namespace nimbrel {
namespace {

using test::waitUntil;

void (*dispositionOf(int signalNumber))(int) {
    // With no new action given, sigaction() only reads the current one.
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

TEST(StopSignals, FirstSignalIsReportedOnceFromTheEventLoopAndTheNextWouldEndTheProcess) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        // Each round needs a new object, as the first signal puts all three back to their
        // defaults.
        StopSignals signals;
        std::vector<int> received;
        QObject::connect(&signals, &StopSignals::received,
                         [&](int number) { received.push_back(number); });

        // raise() returns only after the handler has run, so an empty list below shows that the
        // report was deferred.
        ASSERT_EQ(::raise(signalNumber), 0);
        // Not from within the handler: only once the event loop runs.
        EXPECT_TRUE(received.empty());
        ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
        // Leaves time for a wrongly repeated report to arrive.
        test::runEventLoop(50);
        EXPECT_EQ(received, std::vector<int>{signalNumber});
        // Every stop signal has its default effect again.
        for (const int other : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_EQ(dispositionOf(other), SIG_DFL) << other;
    }
}

TEST(StopSignals, EarlierHandlingIsRestoredWhenItGoes) {
    // Ignoring differs from the default, so an object that merely reset to the default would be
    // noticed.
    const auto previous = std::signal(SIGHUP, SIG_IGN);
    {
        StopSignals signals;
        EXPECT_NE(dispositionOf(SIGHUP), SIG_IGN);
    }
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    std::signal(SIGHUP, previous);
}

TEST(StopSignals, Names) {
    EXPECT_EQ(StopSignals::name(SIGTERM), QStringLiteral("SIGTERM"));
    EXPECT_EQ(StopSignals::name(SIGINT), QStringLiteral("SIGINT"));
    EXPECT_EQ(StopSignals::name(SIGHUP), QStringLiteral("SIGHUP"));
    // A signal without a known name falls back to its number.
    EXPECT_EQ(StopSignals::name(SIGUSR1), QStringLiteral("signal %1").arg(SIGUSR1));
}

} // namespace
} // namespace nimbrel
