#pragma once

// Custom profiles like those a user builds up, for the benchmarks that need many of them: each
// shapes both directions, so that its summary has bandwidth, delay and loss in it, and every
// third carries a note.

#include "NimbrelCore/Profiles/Profile.h"

#include <QLatin1Char>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace nimbrel::bench {

inline std::vector<Profile> customProfiles(int count) {
    std::vector<Profile> profiles;
    profiles.reserve(std::size_t(std::max(count, 0)));
    for (int i = 1; i <= count; ++i) {
        Profile profile;
        profile.id = QUuid::fromString(
            QStringLiteral("CCCCCCCC-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        profile.name = QStringLiteral("Saved profile %1").arg(i, 3, 10, QLatin1Char('0'));
        profile.downlink = {Bandwidth{double(10 + i % 40), BandwidthUnit::mbps}, 20 + i % 90,
                            double(i % 5)};
        profile.uplink = {Bandwidth{double(2 + i % 9), BandwidthUnit::mbps}, 20 + i % 90, 0};
        if (i % 3 == 0)
            profile.notes = QStringLiteral("Measured on the office link, afternoon %1").arg(i);
        profiles.push_back(profile);
    }
    return profiles;
}

} // namespace nimbrel::bench
