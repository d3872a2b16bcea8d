#pragma once

// How the packet filter's anchor and the shaper's pipes are held in the kernel: one nftables
// table of ours, "inet nimbrel".
//
//     table inet nimbrel {
//         set <table>_v4 { type ipv4_addr; flags interval; elements = { ... } }   per pf table
//         set <table>_v6 { type ipv6_addr; flags interval; elements = { ... } }
//         chain out { type filter hook postrouting priority 0; ... }   outgoing rules
//         chain in { type filter hook prerouting priority 0; ... }     incoming rules
//         chain pipe_<n> { comment "bw=... delay=... plr=... queue=..." }   per pipe
//     }
//
// Every loaded pf rule is one nftables rule (two when it matches a table of both families)
// whose comment is "<position>:<the rule's text>". An outgoing rule sets the packet's priority
// to the pipe's HTB class on the interface ("meta priority set 4e42:<pipe in hex>"), which HTB
// picks without any filter. An incoming rule only counts there: netfilter sees incoming
// packets after tc's ingress, so they are shaped on an ifb device by u32 filters (TcPlan.h).
//
// The table exists only while it holds something: the last flush or pipe deletion removes it.

#include "tools/netshaper/PipeSettings.h"
#include "tools/netshaper/RuleText.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

inline constexpr std::string_view tableFamily = "inet";
inline constexpr std::string_view tableName = "nimbrel";
// The major number of our HTB queueing disciplines; a pipe's class is 4e42:<pipe in hex>.
inline constexpr unsigned htbMajor = 0x4e42;

// What our table holds, read back from "nft list table inet nimbrel".
struct FilterState {
    bool exists = false;
    std::vector<DummynetRule> rules;                      // in load order
    std::map<std::string, std::vector<std::string>> sets; // kernel set name to its elements
    std::map<int, PipeSettings> pipes;                    // by number
    std::vector<std::string> chains;                      // every chain's name

    // The pf tables: each set pair "<name>_v4"/"<name>_v6" joined, IPv4 entries first.
    std::optional<TableDefinition> table(std::string_view name) const;
    std::vector<TableDefinition> tables() const;
    bool holdsAnchor() const { return !rules.empty() || !sets.empty(); }

    // An unreadable listing (a rule comment that is not ours) gives an error message.
    static std::optional<FilterState> parse(std::string_view listing, std::string& error);
};

// The nftables transactions (for "nft -f -"), each applied atomically.

// Replaces the anchor's tables and rules, keeping the pipes. Fails (the message in `error`)
// when a rule is too long to be held as a comment.
std::optional<std::string> loadTransaction(const FilterState& current, const RuleText& text,
                                           std::string& error);
// Removes the anchor's tables and rules, and the whole table when no pipe is left.
std::string flushTransaction(const FilterState& current);
// Stores a pipe's settings, replacing the pipe of that number.
std::string configurePipeTransaction(const FilterState& current, const PipeSettings& pipe);
// Removes a pipe that exists, and the whole table when nothing else is left.
std::string deletePipeTransaction(const FilterState& current, int number);

// The nftables rules of one pf rule (without the "add rule" prefix).
std::vector<std::string> nftRules(const DummynetRule& rule, int position);

} // namespace nimbrel::netshaper
