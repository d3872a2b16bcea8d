/*
 * Checks a one-shot timer and a coroutine sleep on the boot-time clock, and a manual clock whose
 * time moves only when told to. The tests with real timers start one, run a local event loop
 * through countTimeouts() and compare the number of firings and the time that passed. Elapsed time
 * is checked only from below; the upper side is left to a generous limit, so that a loaded machine
 * does not fail them. The manual clock tests move time with advance() and read exact firing times
 * from now().
 */
#include "Platform/BootTimeTimer.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

using namespace nimbrel;

namespace {

// Runs the event loop for `milliseconds`, or until the timer has fired `stopAfter` times.
int countTimeouts(ContinuousTimer& timer, int milliseconds, int stopAfter = 1000) {
    int count = 0;
    QEventLoop loop;
    // With the loop as context object the slot cannot outlive the locals it captures, although the
    // timer lives on and is often counted again by a later call.
    const auto connection = QObject::connect(&timer, &ContinuousTimer::timeout, &loop, [&] {
        if (++count >= stopAfter)
            loop.quit();
    });
    // If the loop ends early, this pending shot is dropped with its receiver and cannot reach a
    // later loop.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return count;
}

// Safety limit for waits that should end much sooner; a slow machine only makes them longer.
constexpr int patience = 10'000;

// Timer descriptors of this process on CLOCK_BOOTTIME (clock id 7), as the kernel lists them.
int bootTimeDescriptors() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    for (const QString& name : fds.entryList(QDir::Files)) {
        QFile info(fds.filePath(name));
        // Only timer descriptors have a clockid line. The newline in the pattern keeps a longer
        // number that starts with 7 from matching, and a descriptor closed since the listing
        // simply fails to open.
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("clockid: 7\n"))
            ++count;
    }
    return count;
}

} // namespace

TEST(BootTimeTimer, CountsOnTheClockThatIncludesSuspend) {
    // Compared as a difference, since the process may already hold such descriptors for other
    // reasons.
    const int before = bootTimeDescriptors();
    BootTimeTimer timer;
    EXPECT_EQ(bootTimeDescriptors(), before + 1);
}

TEST(BootTimeTimer, FiresOnceAfterTheInterval) {
    BootTimeTimer timer;
    EXPECT_FALSE(timer.isActive());
    QElapsedTimer elapsed;
    elapsed.start();
    // Intervals are in seconds, so this is 50 ms. The stopwatch started first, so its span
    // contains the whole interval and cannot come out shorter.
    timer.start(0.05);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(countTimeouts(timer, patience, 1), 1);
    EXPECT_GE(elapsed.elapsed(), 50);
    EXPECT_FALSE(timer.isActive());
    // Twice the interval passes without another firing, which a repeating timer would not manage.
    EXPECT_EQ(countTimeouts(timer, 100), 0);
}

TEST(BootTimeTimer, StopCancels) {
    BootTimeTimer timer;
    timer.start(0.02);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(countTimeouts(timer, 150), 0);
}

TEST(BootTimeTimer, StartingAgainReplacesTheInterval) {
    BootTimeTimer timer;
    QElapsedTimer elapsed;
    elapsed.start();
    timer.start(0.02);
    timer.start(0.3);
    // The window covers the first deadline at 20 ms but ends before the second at 300 ms, so a
    // firing here would mean that the first interval survived the restart.
    EXPECT_EQ(countTimeouts(timer, 150), 0);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(countTimeouts(timer, patience, 1), 1);
    EXPECT_GE(elapsed.elapsed(), 300);
    // A fired timer can be started again.
    timer.start(0.01);
    EXPECT_EQ(countTimeouts(timer, patience, 1), 1);
}

TEST(BootTimeTimer, IntervalsWithoutLengthFireAtOnce) {
    // NaN fails every ordered comparison, so a plain test for "zero or less" does not catch it.
    // 1e-12 s is a thousandth of a nanosecond and truncates to zero, and a zero expiry disarms a
    // kernel timer descriptor instead of firing it.
    for (const double seconds : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1e-12}) {
        BootTimeTimer timer;
        timer.start(seconds);
        EXPECT_EQ(countTimeouts(timer, patience, 1), 1) << seconds;
    }
}

TEST(BootTimeTimer, HugeIntervalsStayArmed) {
    // Signed 64-bit nanoseconds end at about 9.2e18, some 292 years. Converting a larger double to
    // an integer is undefined, so such intervals need a cap before the conversion.
    for (const double seconds : {1e30, std::numeric_limits<double>::infinity()}) {
        BootTimeTimer timer;
        timer.start(seconds);
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(countTimeouts(timer, 50), 0) << seconds;
    }
}

TEST(BootTimeTimer, StillFiresWhenNoTimerDescriptorIsLeft) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime needs descriptors of its own while the limit is lowered.
    GTEST_SKIP() << "descriptor exhaustion is not meaningful under the sanitizers";
#endif
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The lowest free descriptor becomes the limit, so the next descriptor cannot be opened.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = original;
    // The limit is one more than the highest number allowed: with 0 to 9 open, dup() gives 10, and
    // a limit of 10 admits nothing above 9. Only the soft limit changes, so it can be raised again
    // without privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int before = bootTimeDescriptors();
    auto timer = std::make_unique<BootTimeTimer>();
    // Only the construction is meant to run short; the rest of the test may have to open
    // descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(bootTimeDescriptors(), before);

    // Without its descriptor the timer must keep the same contract: fire once, turn inactive, and
    // stay silent after stop().
    timer->start(0.02);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(countTimeouts(*timer, patience, 1), 1);
    EXPECT_FALSE(timer->isActive());
    timer->start(0.02);
    timer->stop();
    EXPECT_EQ(countTimeouts(*timer, 100), 0);
}

TEST(ContinuousClock, SleepResumesAfterTheInterval) {
    BootTimeClock clock;
    QElapsedTimer elapsed;
    elapsed.start();
    QCoro::waitFor(clock.sleep(0.05));
    EXPECT_GE(elapsed.elapsed(), 50);
}

TEST(ContinuousClock, SleepOutlivesItsClock) {
    auto clock = std::make_unique<BootTimeClock>();
    auto sleeping = clock->sleep(0.02);
    // The clock goes while the sleep is pending, so whatever the coroutine waits on has to live on
    // without it.
    clock.reset();
    QCoro::waitFor(sleeping);
    EXPECT_TRUE(sleeping.isReady());
}

TEST(ContinuousClock, SleepOnAManualClockResumesOnlyWhenTheClockGetsThere) {
    test::ManualContinuousClock clock;
    // QCoro tasks run as soon as they are called, so the deadline of 30 is fixed here, at time 0.
    // The two steps, 29.5 and 0.5, are exact in binary and add up to precisely 30.
    auto sleeping = clock.sleep(30);
    clock.advance(29.5);
    // Gives a resumption that was queued too early the chance to show before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sleeping.isReady());
    clock.advance(0.5);
    QCoro::waitFor(sleeping);
    EXPECT_TRUE(sleeping.isReady());
}

TEST(ManualContinuousClock, FiresDueTimersInOrderAtTheirOwnTimes) {
    test::ManualContinuousClock clock;
    auto late = clock.makeTimer();
    auto early = clock.makeTimer();
    auto stopped = clock.makeTimer();
    std::vector<std::pair<QString, double>> fired;
    QObject::connect(late.get(), &ContinuousTimer::timeout,
                     [&] { fired.emplace_back(QStringLiteral("late"), clock.now()); });
    QObject::connect(early.get(), &ContinuousTimer::timeout, [&] {
        fired.emplace_back(QStringLiteral("early"), clock.now());
        early->start(1); // re-armed from inside its own signal
    });
    QObject::connect(stopped.get(), &ContinuousTimer::timeout,
                     [&] { fired.emplace_back(QStringLiteral("stopped"), clock.now()); });
    late.get()->start(5);
    early->start(2);
    stopped->start(1);
    stopped->stop();
    // Going from 0 to 4 fires early at 2, 3 and 4, each time armed again for one second later, and
    // now() shows each timer's own time rather than the target 4. The next step reaches 5, where
    // both are due, and late, which was made and armed first, comes first.
    clock.advance(4);
    clock.advance(1);
    EXPECT_EQ(fired, (std::vector<std::pair<QString, double>>{{QStringLiteral("early"), 2},
                                                              {QStringLiteral("early"), 3},
                                                              {QStringLiteral("early"), 4},
                                                              {QStringLiteral("late"), 5},
                                                              {QStringLiteral("early"), 5}}));
    // At 5 early armed itself for 6, while late has spent its single shot.
    EXPECT_TRUE(early->isActive());
    EXPECT_FALSE(late->isActive());
}
