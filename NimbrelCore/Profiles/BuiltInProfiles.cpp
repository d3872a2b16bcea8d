/*
 * Supplies a fixed, ordered list of ready-made traffic profiles, built from one table on first use
 * and kept for the life of the process. The set of ids and the lookup by id both read that same
 * list, so a new table row reaches them without further changes. A profile's id comes from its
 * position in the table, which makes row order part of its identity.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel::BuiltInProfiles {

namespace {

// Puts the row number into the last digit of the second group, so row 3 gives "0003". Only one
// digit fits: row 10 would make a group of five digits, which does not parse and gives a null id.
QUuid builtInId(int row) {
    return QUuid::fromString(
        QStringLiteral("6B1D2C10-000%1-4C5A-9E00-4E494D425245").arg(QString::number(row)));
}

// Describes one direction only, so a round trip adds the delays of both: 25 down and 25 up make
// the 50 ms promised in the first row's notes. No bandwidth means no limit, and loss is a
// percentage.
DirectionConditions conditions(std::optional<Bandwidth> bandwidth, std::int64_t delay,
                               double loss) {
    return DirectionConditions{bandwidth, delay, loss};
}

Bandwidth mbps(double value) {
    return Bandwidth{value, BandwidthUnit::mbps};
}
Bandwidth kbps(double value) {
    return Bandwidth{value, BandwidthUnit::kbps};
}

std::vector<Profile> makeAll() {
    struct Row {
        const char* name;
        const char* notes;
        DirectionConditions downlink;
        DirectionConditions uplink;
    };
    // Add new rows at the end: inserting, removing or moving one shifts the ids of the rows after
    // it, and an id stored elsewhere would then name another profile. The numbers in the notes are
    // plain text, so change them together with the conditions.
    const Row rows[] = {
        {QT_TRANSLATE_NOOP("Nimbrel", "Wi-Fi (Congested)"),
         QT_TRANSLATE_NOOP(
             "Nimbrel", "A busy home or office wireless network: 50\u00A0ms round trip, 1% loss."),
         conditions(mbps(30), 25, 1), conditions(mbps(15), 25, 1)},
        {QT_TRANSLATE_NOOP("Nimbrel", "LTE"),
         QT_TRANSLATE_NOOP("Nimbrel", "A typical LTE connection: 12\u00A0Mbps down, 5\u00A0Mbps "
                                      "up, 70\u00A0ms round trip."),
         conditions(mbps(12), 35, 0), conditions(mbps(5), 35, 0)},
        {QT_TRANSLATE_NOOP("Nimbrel", "3G"),
         QT_TRANSLATE_NOOP("Nimbrel", "A good 3G connection: 1.6\u00A0Mbps down, 768\u00A0Kbps "
                                      "up, 150\u00A0ms round trip."),
         conditions(mbps(1.6), 75, 0), conditions(kbps(768), 75, 0)},
        {QT_TRANSLATE_NOOP("Nimbrel", "Low Bandwidth"),
         QT_TRANSLATE_NOOP("Nimbrel", "Bandwidth limited to 400\u00A0Kbps in each direction, no "
                                      "added delay."),
         conditions(kbps(400), 0, 0), conditions(kbps(400), 0, 0)},
        {QT_TRANSLATE_NOOP("Nimbrel", "High Latency"),
         QT_TRANSLATE_NOOP("Nimbrel", "Adds 600\u00A0ms round trip with no bandwidth limit, to "
                                      "isolate the effect of latency."),
         conditions(std::nullopt, 300, 0), conditions(std::nullopt, 300, 0)},
        {QT_TRANSLATE_NOOP("Nimbrel", "Packet Loss"),
         QT_TRANSLATE_NOOP("Nimbrel", "Drops 5% of packets in each direction."),
         conditions(std::nullopt, 0, 5), conditions(std::nullopt, 0, 5)},
        {QT_TRANSLATE_NOOP("Nimbrel", "Poor Cellular"),
         QT_TRANSLATE_NOOP("Nimbrel", "A weak mobile signal: 10\u00A0Mbps down, 2\u00A0Mbps up, "
                                      "200\u00A0ms round trip, 2% loss."),
         conditions(mbps(10), 100, 2), conditions(mbps(2), 100, 2)},
        {QT_TRANSLATE_NOOP("Nimbrel", "Satellite (GEO)"),
         QT_TRANSLATE_NOOP("Nimbrel", "Geostationary satellite internet: 25\u00A0Mbps down, "
                                      "3\u00A0Mbps up, 600\u00A0ms round trip."),
         conditions(mbps(25), 300, 0), conditions(mbps(3), 300, 0)},
        {QT_TRANSLATE_NOOP("Nimbrel", "Internet Outage"),
         QT_TRANSLATE_NOOP("Nimbrel", "Drops all internet traffic. The local network keeps "
                                      "working."),
         conditions(std::nullopt, 0, 100), conditions(std::nullopt, 0, 100)},
    };
    std::vector<Profile> profiles;
    int row = 1;
    for (const auto& r : rows) {
        // The table's macros only mark the texts for extraction; the lookup happens here, once, so
        // the finished list keeps the wording it got on the first call.
        profiles.push_back(Profile{builtInId(row++), localized(r.name), localized(r.notes),
                                   r.downlink, r.uplink, false, TrafficScope::ipv4AndIPv6,
                                   DestinationFilter::everything()});
    }
    return profiles;
}

} // namespace

const std::vector<Profile>& all() {
    static const std::vector<Profile> profiles = makeAll();
    return profiles;
}

const QSet<QUuid>& ids() {
    // Built on the first call, which also builds the profile list if nothing has asked for it yet.
    static const QSet<QUuid> set = [] {
        QSet<QUuid> result;
        for (const auto& profile : all())
            result.insert(profile.id);
        return result;
    }();
    return set;
}

// Returns a copy, so a caller may change it without touching the shared list; an unknown id gives
// none.
std::optional<Profile> profile(const QUuid& id) {
    for (const auto& profile : all()) {
        if (profile.id == id)
            return profile;
    }
    return std::nullopt;
}

} // namespace nimbrel::BuiltInProfiles
