/*
 * Translates between nftables text and FilterState in both directions: parse() turns a listing of
 * our table into rules, sets, pipes and chain names, and the transaction builders turn that state
 * plus a wanted change into a script. The builders run nothing and choose their delete commands
 * from the state they are given, so it must match the kernel when the script is applied: deleting
 * a chain that is gone fails the whole transaction. Rules, nested networks and pipe settings are
 * kept in nftables comments, so the code that writes a comment and the code that reads it must
 * change together.
 */
#include "tools/netshaper/NftTable.h"

#include "tools/netshaper/Text.h"

#include <algorithm>

namespace nimbrel::netshaper {

namespace {

constexpr std::string_view pipeChainPrefix = "pipe_";
constexpr std::size_t longestComment = 127; // nftables keeps comments of up to 128 bytes

// Spells out tableFamily and tableName of the header as one word pair for the commands. Inside the
// members of FilterState the plain name means the method table() instead.
const std::string table = "inet nimbrel";

// Both suffixes must stay three characters long, because tables() cuts exactly three off a set's
// name to get back the pf table's name.
std::string setName(std::string_view table, bool ipv6) {
    return std::string(table) + (ipv6 ? "_v6" : "_v4");
}

// The text between the first quote after `comment "` and the last quote of the line.
std::optional<std::string_view> commentOf(std::string_view line) {
    const std::size_t start = line.find("comment \"");
    const std::size_t end = line.rfind('"');
    // start + 8 is the opening quote itself. For `comment "a"` at 0 the last quote is at 10, which
    // leaves one character from 9; a line whose only quote is the opening one gives none.
    if (start == std::string_view::npos || end <= start + 8)
        return std::nullopt;
    return line.substr(start + 9, end - start - 9);
}

std::string portText(const PortMatch& port) {
    if (port.lowerBound == port.upperBound)
        return std::to_string(port.lowerBound);
    return std::to_string(port.lowerBound) + '-' + std::to_string(port.upperBound);
}

// Appends the commands that remove our rules and sets but leaves the pipe_ chains alone. The
// chains go first because nftables refuses to delete a set that a rule still refers to, and each
// is flushed before its deletion because a chain has to be empty of rules.
void removeAnchor(const FilterState& current, std::string& transaction) {
    for (const std::string_view chain : {"out", "in"}) {
        if (std::ranges::find(current.chains, chain) != current.chains.end()) {
            transaction += "flush chain " + table + ' ' + std::string(chain) + '\n';
            transaction += "delete chain " + table + ' ' + std::string(chain) + '\n';
        }
    }
    for (const auto& [name, elements] : current.sets)
        transaction += "delete set " + table + ' ' + name + '\n';
}

} // namespace

// The set names differ only in their suffix, so one missing set of the pair is tolerated and only
// the absence of both means that there is no such table. A table whose sets are empty is still
// returned, with no entries.
std::optional<TableDefinition> FilterState::table(std::string_view name) const {
    const auto v4 = sets.find(setName(name, false));
    const auto v6 = sets.find(setName(name, true));
    if (v4 == sets.end() && v6 == sets.end())
        return std::nullopt;
    TableDefinition definition{std::string(name), {}};
    for (const auto& found : {v4, v6}) {
        if (found != sets.end())
            definition.entries.insert(definition.entries.end(), found->second.begin(),
                                      found->second.end());
    }
    return definition;
}

std::vector<TableDefinition> FilterState::tables() const {
    std::vector<TableDefinition> result;
    for (const auto& [name, elements] : sets) {
        const std::string_view base = std::string_view(name).substr(0, name.size() - 3);
        // Both sets of a pair lead to the same base name; the second one finds it in the result
        // and is skipped. The order follows the sorted set names, not the order in which tables
        // were loaded.
        if (std::ranges::find(result, base, &TableDefinition::name) == result.end()) {
            if (auto definition = table(base))
                result.push_back(std::move(*definition));
        }
    }
    return result;
}

// Walks the listing line by line, with `set` and `chain` naming the block it is in. The order of
// the branches matters: lines of an element list are taken before the test for a lone brace, so a
// brace that ends a list does not also end its set. Lines that fit no branch are ignored.
std::optional<FilterState> FilterState::parse(std::string_view listing, std::string& error) {
    FilterState state;
    // Keyed by position, which merges the two nftables rules of a pf rule that covers both
    // families and restores the load order across chains: positions 1 and 3 in "out" and 2 in "in"
    // come back as 1, 2, 3.
    std::map<int, DummynetRule> rules;
    std::string chain;
    std::string set;
    bool inElements = false;
    for (const std::string_view rawLine : split(listing, '\n')) {
        const std::string_view line = trimmed(rawLine);
        if (line.starts_with("table ")) {
            state.exists = true;
        } else if (line.starts_with("set ") && line.ends_with(" {")) {
            set = std::string(line.substr(4, line.size() - 6));
            // Creates the entry even if no elements follow, so that an empty set is known and
            // removeAnchor() deletes it.
            state.sets[set];
        } else if (line.starts_with("chain ") && line.ends_with(" {")) {
            chain = std::string(line.substr(6, line.size() - 8));
            state.chains.push_back(chain);
        } else if (!set.empty() && (inElements || line.starts_with("elements = {"))) {
            std::string_view rest = line;
            if (!inElements)
                rest = rest.substr(rest.find('{') + 1);
            // A long element list continues over several lines, so this stays true until the
            // closing brace is found.
            inElements = true;
            if (const std::size_t close = rest.find('}'); close != std::string_view::npos) {
                rest = rest.substr(0, close);
                inElements = false;
            }
            // Splitting at commas is sound only because loadTransaction() joins the networks
            // inside an element's comment with spaces.
            for (const std::string_view piece : split(rest, ',')) {
                const auto parts = words(piece);
                if (parts.empty())
                    continue;
                state.sets[set].emplace_back(parts.front());
                // Entries held inside this one (the comment of the element).
                if (const auto inside = commentOf(piece)) {
                    for (const std::string_view entry : words(*inside))
                        state.sets[set].emplace_back(entry);
                }
            }
        } else if (line == "}") {
            // A set and a chain are never open together, so the brace closes whichever is set; the
            // brace of the table itself clears an already empty chain name.
            if (!set.empty())
                set.clear();
            else
                chain.clear();
        } else if (chain.starts_with(pipeChainPrefix)) {
            const auto comment = commentOf(line);
            const auto number =
                decimal(std::string_view(chain).substr(pipeChainPrefix.size()), 1, 65535);
            if (!comment || !number)
                continue;
            auto pipe = PipeSettings::fromKernelComment(static_cast<int>(*number), *comment);
            if (!pipe) {
                error = "unreadable settings of pipe " + std::to_string(*number);
                return std::nullopt;
            }
            state.pipes[pipe->number] = *pipe;
        } else if (chain == "out" || chain == "in") {
            const auto comment = commentOf(line);
            if (!comment)
                continue;
            // Only the first colon separates the position from the rule's text, so the text may
            // contain colons of its own.
            const std::size_t colon = comment->find(':');
            const auto position = colon == std::string_view::npos
                                      ? std::nullopt
                                      : decimal(comment->substr(0, colon), 1, 1'000'000);
            std::string message;
            auto rule =
                position ? RuleText::parseRule(comment->substr(colon + 1), message) : std::nullopt;
            if (!rule) {
                error = "unreadable rule in chain " + chain + ": " + std::string(*comment);
                return std::nullopt;
            }
            rules[static_cast<int>(*position)] = std::move(*rule);
        }
    }
    for (auto& [position, rule] : rules)
        state.rules.push_back(std::move(rule));
    return state;
}

std::vector<std::string> nftRules(const DummynetRule& rule, int position) {
    const bool out = rule.direction == RuleDirection::out;
    const bool usesTables = !rule.from.isAny() || !rule.to.isAny();
    std::vector<int> families; // 4, 6, or 0 for both in one rule
    if (rule.family == RuleFamily::inet)
        families = {4};
    else if (rule.family == RuleFamily::inet6)
        families = {6};
    else
        families = usesTables ? std::vector<int>{4, 6} : std::vector<int>{0};

    const char* protocol = rule.protocol == RuleProtocol::tcp   ? "tcp"
                           : rule.protocol == RuleProtocol::udp ? "udp"
                                                                : nullptr;
    std::vector<std::string> result;
    for (const int family : families) {
        std::string text = (out ? "oifname \"" : "iifname \"") + rule.interface + '"';
        // The inet table sees IPv4 and IPv6 alike, so a family without a table needs this explicit
        // test. With a table, the "ip" or "ip6" address match already limits the family.
        if (family != 0 && !usesTables)
            text += family == 4 ? " meta nfproto ipv4" : " meta nfproto ipv6";
        const char* ip = family == 6 ? "ip6" : "ip";
        for (const auto& [address, side] : {std::pair{&rule.from, "saddr"}, {&rule.to, "daddr"}}) {
            if (!address->isAny())
                text += std::string(" ") + ip + ' ' + side + (address->negated ? " != @" : " @") +
                        setName(address->table, family == 6);
        }
        if (protocol) {
            const bool ports = rule.from.port || rule.to.port;
            // A port match such as "tcp dport 80" implies the protocol, so it is tested separately
            // only when there are no ports.
            if (!ports)
                text += std::string(" meta l4proto ") + protocol;
            if (rule.from.port)
                text += std::string(" ") + protocol + " sport " + portText(*rule.from.port);
            if (rule.to.port)
                text += std::string(" ") + protocol + " dport " + portText(*rule.to.port);
        }
        // Setting the priority is not a verdict: evaluation goes on, and a later matching outgoing
        // rule overwrites the class. Pipe 26 gives 4e42:1a.
        text += out ? " meta priority set " + hex(htbMajor) + ':' + hex(rule.pipe) : " counter";
        text += " comment \"" + std::to_string(position) + ':' + rule.ruleText() + '"';
        result.push_back(std::move(text));
    }
    return result;
}

std::optional<std::string> loadTransaction(const FilterState& current, const RuleText& text,
                                           std::string& error) {
    // Adding a table that exists does no harm, and it makes the commands below valid on a first
    // load, including the deletion of the table when there is nothing to hold.
    std::string transaction = "add table " + table + '\n';
    removeAnchor(current, transaction);
    if (text.rules.empty() && text.tables.empty()) {
        if (current.pipes.empty())
            transaction += "delete table " + table + '\n';
        return transaction;
    }
    // Sets come before the rules, which refer to them by name. Both families get a set even when
    // one has no entries, since nftRules() may name either.
    for (const TableDefinition& definition : text.tables) {
        for (const bool ipv6 : {false, true}) {
            transaction += "add set " + table + ' ' + setName(definition.name, ipv6) +
                           (ipv6 ? " { type ipv6_addr; flags interval; "
                                 : " { type ipv4_addr; flags interval; ");
            // An interval set refuses overlapping elements: an entry inside another one is kept
            // in the comment of the outermost entry that holds it, so that the table lists
            // every entry that was loaded.
            std::vector<std::string> family;
            for (const std::string& entry : definition.entries) {
                if (isIPv6Entry(entry) == ipv6)
                    family.push_back(entry);
            }
            std::string elements;
            for (const std::string& entry : family) {
                const auto holds = [&](const std::string& other) {
                    return other != entry && networkContains(other, entry);
                };
                if (std::ranges::any_of(family, holds))
                    continue;
                std::string inside;
                for (const std::string& other : family) {
                    if (other != entry && networkContains(entry, other))
                        inside += (inside.empty() ? "" : " ") + other;
                }
                if (inside.size() > longestComment) {
                    error = "too many networks of table <" + definition.name + "> inside " + entry;
                    return std::nullopt;
                }
                elements += (elements.empty() ? "" : ", ") + entry;
                if (!inside.empty())
                    elements += " comment \"" + inside + '"';
            }
            if (!elements.empty())
                transaction += "elements = { " + elements + " }; ";
            transaction += "}\n";
        }
    }
    const auto hasDirection = [&](RuleDirection direction) {
        return std::ranges::any_of(text.rules,
                                   [&](const DummynetRule& r) { return r.direction == direction; });
    };
    if (hasDirection(RuleDirection::out))
        transaction += "add chain " + table +
                       " out { type filter hook postrouting priority 0; policy accept; }\n";
    if (hasDirection(RuleDirection::in))
        transaction += "add chain " + table +
                       " in { type filter hook prerouting priority 0; policy accept; }\n";
    // Counts through both directions together, from 1, so that parse() can merge the two chains.
    int position = 0;
    for (const DummynetRule& rule : text.rules) {
        ++position;
        // Must measure the same text that nftRules() puts in the comment: position, colon, rule.
        // At position 12 that leaves 124 bytes for the rule.
        if (rule.ruleText().size() + std::to_string(position).size() + 1 > longestComment) {
            error = "rule " + std::to_string(position) + " is too long to be held";
            return std::nullopt;
        }
        const std::string chain = rule.direction == RuleDirection::out ? " out " : " in ";
        for (const std::string& nftRule : nftRules(rule, position))
            transaction += "add rule " + table + chain + nftRule + '\n';
    }
    return transaction;
}

// The result is empty when there is nothing to remove. Without pipes, deleting the table takes its
// chains and sets along.
std::string flushTransaction(const FilterState& current) {
    if (!current.exists)
        return {};
    if (current.pipes.empty())
        return "delete table " + table + '\n';
    std::string transaction;
    removeAnchor(current, transaction);
    return transaction;
}

// The chain has no hook and nothing jumps to it, so no packet passes through; it exists to carry
// the comment. Replacing a pipe deletes and adds the chain in one transaction, so no reader finds
// the pipe missing in between.
std::string configurePipeTransaction(const FilterState& current, const PipeSettings& pipe) {
    const std::string chain = std::string(pipeChainPrefix) + std::to_string(pipe.number);
    std::string transaction = "add table " + table + '\n';
    if (std::ranges::find(current.chains, chain) != current.chains.end())
        transaction += "delete chain " + table + ' ' + chain + '\n';
    transaction +=
        "add chain " + table + ' ' + chain + " { comment \"" + pipe.kernelComment() + "\"; }\n";
    return transaction;
}

// The table goes only if this pipe is the last one and neither rules nor sets remain.
std::string deletePipeTransaction(const FilterState& current, int number) {
    if (!current.holdsAnchor() && current.pipes.size() == 1 && current.pipes.contains(number))
        return "delete table " + table + '\n';
    return "delete chain " + table + ' ' + std::string(pipeChainPrefix) + std::to_string(number) +
           '\n';
}

} // namespace nimbrel::netshaper
