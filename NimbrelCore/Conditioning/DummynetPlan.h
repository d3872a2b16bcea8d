#pragma once

#include "NimbrelCore/Conditioning/ConditioningConfiguration.h"
#include "NimbrelCore/Profiles/DestinationFilter.h"
#include "NimbrelCore/Profiles/IPNetwork.h"
#include "NimbrelCore/Profiles/Profile.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Everything the engine says to the packet filter and the traffic shaper, and the checks that
// decide whether what they show afterwards is exactly what was loaded. Pure functions: no
// state, no side effects, no logging; any thread may call them.
namespace nimbrel::DummynetPlan {

// The networks that count as local, in the order the local table lists them.
inline constexpr std::array<QStringView, 12> localNetworks{
    u"127.0.0.0/8",    u"10.0.0.0/8",      u"172.16.0.0/12",
    u"192.168.0.0/16", u"169.254.0.0/16",  u"100.64.0.0/10",
    u"224.0.0.0/4",    u"255.255.255.255", u"::1",
    u"fe80::/10",      u"fc00::/7",        u"ff00::/8",
};

// pfctl arguments that list the anchor's destination table.
QStringList showDestinationTableArguments();

// dnctl arguments that configure `pipe` with the conditions of one direction, e.g.
// pipe 47100 config bw 1000000bit/s delay 100 plr 0.010000 queue 64Kbytes.
QStringList pipeArguments(int pipe, const ConditioningConfiguration::Direction& direction);

// The queue that 200 ms of traffic at the cap fill, in units of 1024 bytes, kept within
// 64...1024; 1024 for an unlimited direction.
std::int64_t queueKilobytes(std::optional<std::uint64_t> bitsPerSecond);

// dnctl arguments that delete `pipe`.
QStringList deletePipeArguments(int pipe);

// The enable reference that "pfctl -E" prints ("Token : 42"). Only the first "token:" match
// counts: when its number does not fit 64 bits the result is none, whatever follows.
std::optional<std::uint64_t> parseEnableToken(QStringView text);

// A Linux interface name that is safe inside rule text: a lower-case ASCII letter, then up to
// 14 lower-case ASCII letters, digits, "_", "-" or "." (eth0, enp0s3, wlp2s0, br-1a2b).
bool isValidInterfaceName(QStringView name);

// The anchor's rule text, ending with a line feed; none when the interface name is not valid.
std::optional<QString> anchorRules(QStringView interface, bool shapesLocalTraffic,
                                   TrafficScope trafficScope,
                                   const DestinationFilter& destinations);

// Whether pfctl's listing of the anchor holds no dummynet rule.
bool isAnchorEmpty(QStringView output);

// Whether pfctl's listing of the anchor shows, rule by rule, exactly the rules that
// anchorRules() builds from the same values (in pfctl's own notation: "port = 443", "all").
bool verifyLoadedRules(QStringView output, QStringView interface, bool shapesLocalTraffic,
                       TrafficScope trafficScope, const DestinationFilter& destinations);

// Whether pfctl's listing of the destination table holds exactly `networks`, in any order.
bool verifyDestinationTable(QStringView output, const std::vector<IPNetwork>& networks);

} // namespace nimbrel::DummynetPlan
