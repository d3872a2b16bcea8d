#pragma once

// Reads and changes what the kernel holds for us: nftables through libnftables in this process
// (each change one atomic transaction), queueing disciplines read through one rtnetlink dump,
// and changed by the system's tc and ip (in batches), run by their absolute paths with an empty
// environment. See NftTable.h and TcPlan.h for what they hold.

#include "tools/netshaper/NftTable.h"
#include "tools/netshaper/TcPlan.h"

#include <optional>
#include <string>

namespace nimbrel::netshaper {

inline constexpr const char* tcPath = "/usr/sbin/tc";
inline constexpr const char* ipPath = "/usr/sbin/ip";

// Each returns none (and a message in `error`) when the tool fails.
std::optional<FilterState> readFilter(std::string& error);
bool applyTransaction(const std::string& transaction, std::string& error);
std::optional<TcState> readTc(std::string& error);
bool runCommands(const TcCommands& commands, std::string& error);

// Whether the kernel can run a netem queueing discipline: it is loaded, or adding one to a
// short-lived ifb device of ours works.
bool kernelHasNetem();
extern const char* const missingNetemMessage;

// Brings traffic control in line with the table: everything of ours is removed, then built
// again for the loaded rules and pipes when pf is enabled. A failure part way removes
// everything of ours again.
bool synchronize(const FilterState& filter, bool enabled, std::string& error);

} // namespace nimbrel::netshaper
