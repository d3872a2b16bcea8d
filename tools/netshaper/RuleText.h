#pragma once

// The rule text that pfctl loads into the anchor, in exactly the shapes the engine writes:
//
//     table <name> const { entry, entry, ... }
//     dummynet out|in quick on IF [inet|inet6] [proto tcp|udp]
//         from ADDRESS [port P] to ADDRESS [port P] pipe N
//
// (each rule on one line), where ADDRESS is "any", "<table>" or "! <table>", P a port "443" or a
// range "8000:8100", and a table entry an IPv4 or IPv6 address or subnet. Blank lines are
// allowed; anything else is refused with the number of the offending line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

// A port or port range on one side of a rule, as it was loaded: "port 443" or "port 8000:8100".
struct PortMatch {
    int lowerBound = 0;
    int upperBound = 0;
    bool isRange = false; // written with a colon, even when both bounds are equal

    std::string ruleText() const; // "443", "8000:8100"
    std::string listing() const;  // "= 443", "8000:8100": how pf shows it

    friend bool operator==(const PortMatch&, const PortMatch&) = default;
};

// One side of "from ... to ...": any address, or the addresses of a table, possibly negated.
struct RuleAddress {
    std::string table; // without the angle brackets; empty for any address
    bool negated = false;
    std::optional<PortMatch> port;

    bool isAny() const { return table.empty(); }
    std::string addressText() const; // "any", "<nb_dest>", "! <nb_local>"

    friend bool operator==(const RuleAddress&, const RuleAddress&) = default;
};

enum class RuleDirection { out, in };
enum class RuleFamily { any, inet, inet6 };
enum class RuleProtocol { any, tcp, udp };

// A "dummynet" rule that sends matching packets through a shaper pipe.
struct DummynetRule {
    RuleDirection direction = RuleDirection::out;
    std::string interface;
    RuleFamily family = RuleFamily::any;
    RuleProtocol protocol = RuleProtocol::any;
    RuleAddress from;
    RuleAddress to;
    int pipe = 0;

    // The line as it is written in rule text; it parses back to the same rule.
    std::string ruleText() const;
    // The line as pf lists it: single ports as "port = N", and "all" for a rule from any
    // address to any address without ports.
    std::string listing() const;

    friend bool operator==(const DummynetRule&, const DummynetRule&) = default;
};

// A constant table: its name and its entries, each an address or subnet in normal form.
struct TableDefinition {
    std::string name;
    std::vector<std::string> entries;

    friend bool operator==(const TableDefinition&, const TableDefinition&) = default;
};

struct RuleTextError {
    int line = 0; // from 1
    std::string message;

    friend bool operator==(const RuleTextError&, const RuleTextError&) = default;
};

struct RuleText {
    std::vector<TableDefinition> tables;
    std::vector<DummynetRule> rules;

    // The text, or the first error. A rule that names a table the text does not define is an
    // error too.
    static std::optional<RuleText> parse(std::string_view text, RuleTextError& error);
    // One "dummynet" line.
    static std::optional<DummynetRule> parseRule(std::string_view line, std::string& error);

    friend bool operator==(const RuleText&, const RuleText&) = default;
};

// Interface names as the engine writes them into rules (its Linux form): a lower-case ASCII
// letter, then up to 14 lower-case ASCII letters, digits, "_", "-" or ".".
bool isValidInterfaceName(std::string_view name);

// Table names that this pf accepts: an ASCII letter, then up to 14 letters, digits or "_" (the
// kernel set of a table is named after it).
bool isValidTableName(std::string_view name);

// An address ("192.168.5.20", "::1") or subnet ("10.1.0.0/16") in its normal form: the address
// as inet_ntop writes it with its host bits cleared, and "/" and the prefix length unless the
// prefix covers the whole address. None for anything else.
std::optional<std::string> normalizedNetworkEntry(std::string_view text);
// Whether normal-form entry `outer` holds every address of `inner` (both of one family).
bool networkContains(std::string_view outer, std::string_view inner);
// Whether a normal-form entry is an IPv6 one.
inline bool isIPv6Entry(std::string_view entry) {
    return entry.find(':') != std::string_view::npos;
}

} // namespace nimbrel::netshaper
