#include "Nimbrel/Common/ObservationLoop.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace nimbrel {
namespace {

// An observable model with two properties that notify on every real change.
class Counter final : public QObject {
    Q_OBJECT

public:
    int first() const { return m_first; }
    void setFirst(int value) {
        if (value == m_first)
            return;
        m_first = value;
        Q_EMIT firstChanged();
    }
    int second() const { return m_second; }
    void setSecond(int value) {
        if (value == m_second)
            return;
        m_second = value;
        Q_EMIT secondChanged();
    }

Q_SIGNALS:
    void firstChanged();
    void secondChanged();

private:
    int m_first = 0;
    int m_second = 0;
};

class ObservationLoopTests : public ::testing::Test {
protected:
    // A loop whose body reads `first`, and `second` only while readsSecond is set; each run
    // records the value of `first` it saw.
    std::unique_ptr<ObservationLoop> makeLoop() {
        auto loop = std::make_unique<ObservationLoop>([this] {
            observe(counter, &Counter::firstChanged);
            seen.push_back(counter.first());
            if (readsSecond) {
                observe(counter, &Counter::secondChanged);
                (void)counter.second();
            }
        });
        return loop;
    }

    Counter counter;
    bool readsSecond = false;
    std::vector<int> seen;
};

TEST_F(ObservationLoopTests, RunsOnceWhenStartedAndOnceMorePerBurstOfChanges) {
    auto loop = makeLoop();
    loop->track();
    EXPECT_EQ(seen, std::vector<int>{0});

    // Never synchronously: the change is stored before the body sees it.
    counter.setFirst(1);
    counter.setFirst(2);
    counter.setFirst(3);
    EXPECT_EQ(seen, std::vector<int>{0});
    test::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 3}));

    // The re-run observes again.
    counter.setFirst(4);
    test::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 4}));
}

TEST_F(ObservationLoopTests, ChangesOfTwoReadPropertiesInOneTurnRunOnce) {
    readsSecond = true;
    auto loop = makeLoop();
    loop->track();
    EXPECT_EQ(loop->dependencyCount(), 2u);
    counter.setFirst(1);
    counter.setSecond(1);
    test::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(ObservationLoopTests, APropertyTheLatestRunDidNotReadRunsNothing) {
    readsSecond = true;
    auto loop = makeLoop();
    loop->track();
    // The next run stops reading `second`.
    readsSecond = false;
    counter.setFirst(1);
    test::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(loop->dependencyCount(), 1u);

    counter.setSecond(5);
    test::processEvents();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ObservationLoopTests, ALoopReleasedBeforeItsRerunRunsNothing) {
    auto loop = makeLoop();
    loop->track();
    counter.setFirst(1); // queues the re-run
    loop.reset();
    test::processEvents();
    counter.setFirst(2);
    test::processEvents();
    EXPECT_EQ(seen, std::vector<int>{0});
}

TEST_F(ObservationLoopTests, AnInactiveLoopStaysDormant) {
    auto loop = makeLoop();
    loop->track();
    loop->setActive(false);
    counter.setFirst(1);
    test::processEvents();
    EXPECT_EQ(seen, std::vector<int>{0});
    // Dormant: nothing is observed any more until the owner runs it again.
    loop->setActive(true);
    counter.setFirst(2);
    test::processEvents();
    EXPECT_EQ(seen, std::vector<int>{0});
    loop->track();
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}

TEST_F(ObservationLoopTests, AReadOutsideARunObservesNothing) {
    auto loop = makeLoop();
    observe(counter, &Counter::secondChanged);
    loop->track();
    EXPECT_EQ(loop->dependencyCount(), 1u);
}

TEST_F(ObservationLoopTests, TheBodyMayChangeWhatItObservesWithoutRunningAgainAtOnce) {
    // A body that writes a property it read re-runs once later, never inside its own run.
    int runs = 0;
    ObservationLoop loop([&] {
        ++runs;
        observe(counter, &Counter::firstChanged);
        if (counter.first() < 2)
            counter.setFirst(counter.first() + 1);
    });
    loop.track();
    EXPECT_EQ(runs, 1);
    test::processEvents();
    EXPECT_EQ(counter.first(), 2);
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace nimbrel

#include "ObservationLoopTests.moc"
