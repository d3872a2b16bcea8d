#pragma once

#include <QStringView>

#include <array>

namespace nimbrel::DummynetResources {

// The packet-filter and shaper tools: the installed paths of our Linux programs, fixed when
// the build is configured. The command runner allows exactly these two.
extern const QStringView pfctl;
extern const QStringView dnctl;

// Everything the system conditions lives in this one anchor, its two tables and the two pipes,
// so removing them removes all of it.
inline constexpr QStringView anchor = u"com.apple/400.Nimbrel";
inline constexpr QStringView localTable = u"nb_local";
inline constexpr QStringView destinationTable = u"nb_dest";

inline constexpr int uplinkPipe = 47100;   // upload: traffic leaving this computer
inline constexpr int downlinkPipe = 47101; // download: traffic arriving here
inline constexpr std::array<int, 2> pipes{uplinkPipe, downlinkPipe};

} // namespace nimbrel::DummynetResources
