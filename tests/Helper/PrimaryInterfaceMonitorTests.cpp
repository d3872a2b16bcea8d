/*
 * Checks how the primary interface is chosen from two dynamic store keys, and how the monitor
 * turns store changes into reports. The choice is tested on a table of stored values through a
 * static function. The other tests hand the monitor a fake store through a factory, start it,
 * change the store and look at what the callback received. What the monitor reads at start becomes
 * the baseline for later comparisons, so the order of filling the store and starting matters.
 * Reports arrive during the store call itself, which is why no event loop runs here.
 */
#include "com_ostrivane_nimbrel_helper/PrimaryInterfaceMonitor.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel {
namespace {

using Reports = std::vector<std::optional<QString>>;

const QString ipv4 = DynamicStore::ipv4Key();
const QString ipv6 = DynamicStore::ipv6Key();

TEST(PrimaryInterfaceMonitorTests, InterfaceIsTakenFromTheFirstKeyThatNamesAUsableOne) {
    struct Case {
        const char* name;
        // std::nullopt means the key is absent, while an empty map is a key that is present but
        // has no interface entry.
        std::optional<QVariantMap> ipv4Value;
        std::optional<QVariantMap> ipv6Value;
        std::optional<QString> expected;
    };
    // Takes a QVariant rather than a string, so that a case can store a value of the wrong type,
    // such as the number 7.
    const auto entry = [](const QVariant& value) {
        return QVariantMap{{DynamicStore::primaryInterfaceEntry(), value}};
    };
    // An unusable value does not end the search: "ETH0" under the IPv4 key is refused, and "eth1"
    // under the IPv6 key is returned. When both keys hold a usable name, as with "eth0" and
    // "wlan0", IPv4 wins.
    const Case cases[] = {
        {"IPv4 first", entry(QStringLiteral("eth0")), entry(QStringLiteral("wlan0")),
         QStringLiteral("eth0")},
        {"IPv6 alone", std::nullopt, entry(QStringLiteral("wg0")), QStringLiteral("wg0")},
        {"upper case falls through", entry(QStringLiteral("ETH0")), entry(QStringLiteral("eth1")),
         QStringLiteral("eth1")},
        {"unsafe name falls through", entry(QStringLiteral("eth0;ls")),
         entry(QStringLiteral("eth1")), QStringLiteral("eth1")},
        {"not a string", entry(QVariant(7)), entry(QStringLiteral("eth1")), QStringLiteral("eth1")},
        {"empty dictionary", QVariantMap{}, entry(QStringLiteral("eth1")), QStringLiteral("eth1")},
        {"other entries only", QVariantMap{{QStringLiteral("Router"), QStringLiteral("10.0.0.1")}},
         std::nullopt, std::nullopt},
        {"neither key", std::nullopt, std::nullopt, std::nullopt},
        {"no usable name anywhere", entry(QString()), entry(QStringLiteral("eth 1")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDynamicStore store;
        store.setValue(ipv4, c.ipv4Value);
        store.setValue(ipv6, c.ipv6Value);
        EXPECT_EQ(PrimaryInterfaceMonitor::primaryInterface(&store), c.expected);
    }
    EXPECT_EQ(PrimaryInterfaceMonitor::primaryInterface(nullptr), std::nullopt);
}

class PrimaryInterfaceMonitorFollowTests : public ::testing::Test {
protected:
    void start() {
        monitor.start([this](const std::optional<QString>& name) { reports.push_back(name); });
    }

    std::shared_ptr<FakeDynamicStore> store = std::make_shared<FakeDynamicStore>();
    // The factory hands out the fixture's own store, so changes a test makes through `store` are
    // the ones the monitor sees.
    PrimaryInterfaceMonitor monitor{[this] { return store; }};
    Reports reports;
};

TEST_F(PrimaryInterfaceMonitorFollowTests, InterfaceAtStartIsTheBaselineAndNotReported) {
    store->setPrimaryInterface(ipv4, QStringLiteral("eth0"));
    start();
    // Both keys are watched although only IPv4 has a value, since the interface may later come
    // from the other one.
    EXPECT_EQ(store->notificationKeys(), (QStringList{ipv4, ipv6}));
    // The outer optional tells whether anything was recorded, the inner one whether there was an
    // interface.
    EXPECT_EQ(monitor.lastReported(),
              std::optional<std::optional<QString>>(QStringLiteral("eth0")));
    EXPECT_TRUE(reports.empty());

    store->setPrimaryInterface(ipv4, QStringLiteral("wlan0"));
    EXPECT_EQ(reports, (Reports{QStringLiteral("wlan0")}));
}

TEST_F(PrimaryInterfaceMonitorFollowTests, OnlyRealChangesAreReported) {
    store->setPrimaryInterface(ipv4, QStringLiteral("eth0"));
    start();
    store->touch(ipv4); // a new router on the same interface
    // IPv4 still names eth0, so the chosen interface stays the same and nothing is reported.
    store->setPrimaryInterface(ipv6, QStringLiteral("eth0"));
    EXPECT_TRUE(reports.empty());

    // Losing the network is reported once, getting it back again.
    store->setPrimaryInterface(ipv4, std::nullopt);
    // Clearing IPv4 alone changed nothing, because IPv6 still named eth0. This call removes the
    // last name and yields the std::nullopt report; the touch after it finds the same absence and
    // adds none.
    store->setPrimaryInterface(ipv6, std::nullopt);
    store->touch(ipv4);
    store->setPrimaryInterface(ipv4, QStringLiteral("eth0"));
    EXPECT_EQ(reports, (Reports{std::nullopt, QStringLiteral("eth0")}));
}

TEST_F(PrimaryInterfaceMonitorFollowTests, NoNetworkAtStartIsABaselineToo) {
    start();
    // std::in_place builds a recorded "no interface". A plain std::nullopt would be the empty
    // outer optional, meaning that nothing was recorded.
    EXPECT_EQ(monitor.lastReported(),
              std::optional<std::optional<QString>>(std::in_place, std::nullopt));
    store->touch(ipv6);
    EXPECT_TRUE(reports.empty());
    store->setPrimaryInterface(ipv6, QStringLiteral("wg0"));
    EXPECT_EQ(reports, (Reports{QStringLiteral("wg0")}));
}

TEST(PrimaryInterfaceMonitorTests, MonitorWithoutAStoreLogsAFaultAndRecordsNothing) {
    LogCapture log;
    PrimaryInterfaceMonitor monitor([] { return std::shared_ptr<DynamicStore>(); });
    monitor.start([](const std::optional<QString>&) { ADD_FAILURE() << "nothing to report"; });
    EXPECT_EQ(log.lines(), (std::vector<QString>{QStringLiteral(
                               "engine fault: Could not open the route monitor; interface changes "
                               "will not be followed")}));
    // The outer optional is empty here, unlike after a start without a network, because no store
    // was ever read.
    EXPECT_EQ(monitor.lastReported(), std::nullopt);
}

TEST(PrimaryInterfaceMonitorTests, StoreThatOutlivesTheMonitorNoLongerReachesIt) {
    auto store = std::make_shared<FakeDynamicStore>();
    int reports = 0;
    {
        // The factory's copy of the pointer and the test's own keep the store alive, so only the
        // monitor ends with this scope.
        PrimaryInterfaceMonitor monitor([store] { return store; });
        monitor.start([&](const std::optional<QString>&) { ++reports; });
    }
    // A registration left behind in the store would now call into a destroyed monitor.
    store->setPrimaryInterface(ipv4, QStringLiteral("eth0"));
    EXPECT_EQ(reports, 0);
}

} // namespace
} // namespace nimbrel
