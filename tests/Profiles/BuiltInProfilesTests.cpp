/*
 * Fixes the content of the built-in profiles: ids, order, names, summaries, notes and bandwidth
 * units. The expected tables are matched to BuiltInProfiles::all() by position, so reordering the
 * profiles breaks these tests even when their values stay the same. Further tests run each profile
 * through ProfileValidation and check that lookup by id agrees with the list.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "tests/support/TestSupport.h"

using namespace nimbrel;

TEST(BuiltInProfiles, NineProfilesWithFixedIdsNamesAndSummaries) {
    struct Row {
        const char16_t* name;
        const char16_t* summary;
        std::int64_t roundTrip;
    };
    // The summary shows the one-way delay and roundTrip is twice that: 25 ms gives 50 for the
    // first row, 300 ms gives 600 for the satellite. Profiles without a delay add 0.
    const Row rows[] = {
        {u"Wi-Fi (Congested)", u"30 / 15\u00A0Mbps \u00B7 25\u00A0ms \u00B7 1% loss", 50},
        {u"LTE", u"12 / 5\u00A0Mbps \u00B7 35\u00A0ms", 70},
        {u"3G", u"1.6\u00A0Mbps / 768\u00A0Kbps \u00B7 75\u00A0ms", 150},
        {u"Low Bandwidth", u"400\u00A0Kbps", 0},
        {u"High Latency", u"300\u00A0ms", 600},
        {u"Packet Loss", u"5% loss", 0},
        {u"Poor Cellular", u"10 / 2\u00A0Mbps \u00B7 100\u00A0ms \u00B7 2% loss", 200},
        {u"Satellite (GEO)", u"25 / 3\u00A0Mbps \u00B7 300\u00A0ms", 600},
        {u"Internet Outage", u"100% loss", 0},
    };
    const auto& all = BuiltInProfiles::all();
    // Stops the test on a wrong count, because the loop uses the same index for rows.
    ASSERT_EQ(all.size(), 9u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Profile& profile = all[i];
        // Only one digit of the id varies, filled with i + 1, so index 0 has 0001 in its second
        // group and index 8 has 0009. QUuid prints lower-case hex, hence toUpper.
        EXPECT_EQ(profile.id.toString(QUuid::WithoutBraces).toUpper(),
                  QStringLiteral("6B1D2C10-000%1-4C5A-9E00-4E494D425245").arg(i + 1));
        EXPECT_EQ(profile.name, QString::fromUtf16(rows[i].name));
        // The locale is fixed so that the decimal point in 1.6 does not depend on the machine
        // running the test.
        EXPECT_EQ(profile.summary(QLocale(QStringLiteral("en_US"))),
                  QString::fromUtf16(rows[i].summary));
        EXPECT_EQ(profile.addedRoundTripMilliseconds(), rows[i].roundTrip);
        EXPECT_FALSE(profile.shapesLocalTraffic);
        EXPECT_EQ(profile.trafficScope, TrafficScope::ipv4AndIPv6);
        EXPECT_TRUE(profile.destinations.matchesEverything());
    }
}

TEST(BuiltInProfiles, NotesUseNoBreakSpacesBeforeUnits) {
    // The no-break spaces are written as escapes because they look like ordinary spaces in an
    // editor.
    const char16_t* const notes[] = {
        u"A busy home or office wireless network: 50\u00A0ms round trip, 1% loss.",
        u"A typical LTE connection: 12\u00A0Mbps down, 5\u00A0Mbps up, 70\u00A0ms round trip.",
        u"A good 3G connection: 1.6\u00A0Mbps down, 768\u00A0Kbps up, 150\u00A0ms round trip.",
        u"Bandwidth limited to 400\u00A0Kbps in each direction, no added delay.",
        u"Adds 600\u00A0ms round trip with no bandwidth limit, to isolate the effect of latency.",
        u"Drops 5% of packets in each direction.",
        u"A weak mobile signal: 10\u00A0Mbps down, 2\u00A0Mbps up, 200\u00A0ms round trip, 2% "
        u"loss.",
        u"Geostationary satellite internet: 25\u00A0Mbps down, 3\u00A0Mbps up, 600\u00A0ms round "
        u"trip.",
        u"Drops all internet traffic. The local network keeps working.",
    };
    const auto& all = BuiltInProfiles::all();
    ASSERT_EQ(all.size(), std::size(notes));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].notes, QString::fromUtf16(notes[i])) << i;
}

TEST(BuiltInProfiles, EveryOnePassesValidation) {
    for (const auto& profile : BuiltInProfiles::all())
        EXPECT_TRUE(ProfileValidation::issues(profile).empty()) << profile.name.toStdString();
}

TEST(BuiltInProfiles, UnlimitedProfilesHaveNoBandwidthAtAll) {
    const auto& all = BuiltInProfiles::all();
    // By position these are High Latency, Packet Loss and Internet Outage. Unlimited is expressed
    // by an absent bandwidth, not by a zero or a very large one.
    for (const std::size_t index : {4u, 5u, 8u}) {
        EXPECT_FALSE(all[index].downlink.bandwidth) << index;
        EXPECT_FALSE(all[index].uplink.bandwidth) << index;
    }
    // Each direction keeps its own unit; 768 Kbps is not turned into 0.768 Mbps.
    EXPECT_EQ(all[2].downlink.bandwidth, (Bandwidth{1.6, BandwidthUnit::mbps}));
    EXPECT_EQ(all[2].uplink.bandwidth, (Bandwidth{768, BandwidthUnit::kbps}));
}

TEST(BuiltInProfiles, LookupById) {
    const auto ids = BuiltInProfiles::ids();
    // With nine distinct profile ids, a size of 9 together with the contains checks leaves no room
    // for an extra id.
    EXPECT_EQ(ids.size(), 9);
    for (const auto& profile : BuiltInProfiles::all())
        EXPECT_TRUE(ids.contains(profile.id));
    const auto threeG =
        BuiltInProfiles::profile(QUuid::fromString(u"6B1D2C10-0003-4C5A-9E00-4E494D425245"));
    ASSERT_TRUE(threeG);
    EXPECT_EQ(threeG->name, QStringLiteral("3G"));
    // A freshly generated random id stands for one that no built-in profile has.
    EXPECT_FALSE(BuiltInProfiles::profile(QUuid::createUuid()));
}
