/*
 * Checks that the route-based store names the interface of the IPv4 default route, and that the
 * fake store notifies only about watched keys. The expected interface is worked out separately
 * from the kernel's route table, so the test adapts to the routes of the machine it runs on.
 */
#include "Platform/DynamicStore.h"
#include "tests/support/TestSupport.h"

#include <QFile>

using namespace nimbrel;

namespace {

// The interface of the lowest-metric IPv4 default route, as the kernel's text table shows it.
std::optional<QString> ipv4DefaultRouteFromProc() {
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QString> best;
    qint64 bestMetric = 0;
    file.readLine(); // heading
    while (!file.atEnd()) {
        // The columns are padded; simplified() reduces each gap to one space, so the indexes below
        // hold: 0 interface, 1 destination, 3 flags in hex, 6 metric, 7 mask.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const bool up = (fields[3].toUInt(nullptr, 16) & 0x1) != 0;
        if (fields[1] != "00000000" || fields[7] != "00000000" || !up)
            continue;
        const qint64 metric = fields[6].toLongLong();
        // Of routes with equal metrics the first one listed stays.
        if (!best || metric < bestMetric) {
            best = QString::fromLatin1(fields[0]);
            bestMetric = metric;
        }
    }
    return best;
}

} // namespace

TEST(RouteDynamicStore, ReadsTheIPv4PrimaryInterfaceFromTheDefaultRoute) {
    QString error;
    const auto store = RouteDynamicStore::create(&error);
    ASSERT_TRUE(store) << error.toStdString();
    const auto expected = ipv4DefaultRouteFromProc();
    const auto value = store->copyValue(DynamicStore::ipv4Key());
    if (!expected) {
        // Without a default route the key must have no value at all.
        EXPECT_FALSE(value);
        return;
    }
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value(DynamicStore::primaryInterfaceEntry()).toString(), *expected);
    EXPECT_FALSE(store->copyValue(QStringLiteral("State:/Network/Other")));
}

TEST(FakeDynamicStore, NotifiesOnlyWatchedKeys) {
    FakeDynamicStore store;
    std::vector<QStringList> notifications;
    QObject::connect(&store, &DynamicStore::keysChanged,
                     [&](const QStringList& keys) { notifications.push_back(keys); });
    store.setPrimaryInterface(DynamicStore::ipv4Key(), QStringLiteral("eth0"));
    EXPECT_TRUE(notifications.empty());
    store.setNotificationKeys({DynamicStore::ipv4Key()});
    store.setPrimaryInterface(DynamicStore::ipv4Key(), std::nullopt);
    store.setPrimaryInterface(DynamicStore::ipv6Key(), QStringLiteral("wlp2s0"));
    // Three changes give one notification: the first came before the key was watched, the third
    // concerned an unwatched key. The values are stored regardless, as the checks below show.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0], QStringList{DynamicStore::ipv4Key()});
    EXPECT_FALSE(store.copyValue(DynamicStore::ipv4Key()));
    EXPECT_EQ(store.copyValue(DynamicStore::ipv6Key())
                  ->value(DynamicStore::primaryInterfaceEntry())
                  .toString(),
              QStringLiteral("wlp2s0"));
}
