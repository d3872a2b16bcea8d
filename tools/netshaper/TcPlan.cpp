/*
 * Works out, as text, the tc and ip commands that turn pipes and rules into kernel traffic
 * shaping; nothing is run here. TcState holds what the kernel has now, and Plumbing sorts the
 * rules by interface into outgoing pipes and incoming rules. refusal compares the two and stops
 * where another program's setup is in the way, teardownCommands removes our own earlier setup, and
 * buildCommands creates the new one. Incoming traffic is redirected to an ifb device per
 * interface, where an HTB tree and u32 filters shape it.
 */
#include "tools/netshaper/TcPlan.h"

#include "tools/netshaper/Text.h"

#include <algorithm>

namespace nimbrel::netshaper {

namespace {

// Marks the ifb devices as ours; the index of the served interface follows it. The name always
// fits into Linux's 15 characters: 4 for the prefix and at most 10 for a 32-bit index.
constexpr std::string_view ifbPrefix = "nbin";

std::string ourRootHandle() {
    return hex(htbMajor) + ':';
}

// tc reads both parts of a class id as hexadecimal, so pipe 26 has the minor "1a".
std::string classId(int pipe) {
    return hex(htbMajor) + ':' + hex(static_cast<unsigned>(pipe));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : " ") + part;
    return text;
}

// The HTB root, and a class and leaf per pipe, on `device`.
void addTree(const std::string& device, const std::set<int>& pipes, const FilterState& filter,
             std::vector<std::string>& commands) {
    commands.push_back("qdisc add dev " + device + " root handle " + ourRootHandle() + " htb");
    for (const int number : pipes) {
        const auto pipe = filter.pipes.find(number);
        if (pipe == filter.pipes.end())
            continue; // a rule for a pipe that does not exist shapes nothing
        commands.push_back("class add dev " + device + " parent " + ourRootHandle() + " classid " +
                           classId(number) + ' ' + joined(pipe->second.classArguments()));
        commands.push_back("qdisc add dev " + device + " parent " + classId(number) + ' ' +
                           joined(pipe->second.leafArguments()));
    }
}

// Gives the table's entries of one address family, since a u32 match is written for either IPv4 or
// IPv6. The result is empty when the table is unknown or has no entry of that family.
std::vector<std::string> entriesOf(const FilterState& filter, const RuleAddress& address,
                                   bool ipv6) {
    std::vector<std::string> result;
    if (const auto table = filter.table(address.table)) {
        for (const std::string& entry : table->entries) {
            if (isIPv6Entry(entry) == ipv6)
                result.push_back(entry);
        }
    }
    return result;
}

std::string addressMatch(const char* ip, const char* side, const std::string& entry, bool ipv6) {
    std::string network = entry;
    if (network.find('/') == std::string::npos)
        network += ipv6 ? "/128" : "/32";
    // A zero-length prefix puts no condition on the address. The empty string still counts as a
    // match in the lists of incomingFilters, unlike a list without elements.
    if (network.ends_with("/0"))
        return {}; // every address
    return std::string(" match ") + ip + ' ' + side + ' ' + network;
}

} // namespace

TcState TcState::parse(std::string_view qdiscListing, std::map<std::string, unsigned> interfaces) {
    TcState state;
    state.interfaces = std::move(interfaces);
    for (const std::string_view line : split(qdiscListing, '\n')) {
        const auto fields = words(line);
        // A line looks like "qdisc htb 1: dev eth0 root refcnt 2": kind, handle and device are
        // fields 1, 2 and 4, and "root" is field 5 when the qdisc sits at the root. Lines of
        // another shape are skipped.
        if (fields.size() < 5 || fields[0] != "qdisc" || fields[3] != "dev")
            continue;
        Qdisc qdisc;
        qdisc.kind = fields[1];
        qdisc.handle = fields[2];
        qdisc.device = fields[4];
        qdisc.root = fields.size() > 5 && fields[5] == "root";
        qdisc.ingress = qdisc.kind == "ingress" || qdisc.kind == "clsact";
        state.qdiscs.push_back(std::move(qdisc));
    }
    return state;
}

// Returns a pointer into qdiscs, valid only while that vector is unchanged, or null when the
// device has no root qdisc listed.
const Qdisc* TcState::root(std::string_view device) const {
    const auto found =
        std::ranges::find_if(qdiscs, [&](const Qdisc& q) { return q.device == device && q.root; });
    return found == qdiscs.end() ? nullptr : &*found;
}

const Qdisc* TcState::ingress(std::string_view device) const {
    const auto found = std::ranges::find_if(
        qdiscs, [&](const Qdisc& q) { return q.device == device && q.ingress; });
    return found == qdiscs.end() ? nullptr : &*found;
}

// Kind and handle together identify our tree; an HTB root with another handle counts as someone
// else's.
bool TcState::hasOurRoot(std::string_view device) const {
    const Qdisc* qdisc = root(device);
    return qdisc && qdisc->kind == "htb" && qdisc->handle == ourRootHandle();
}

// Maps the index of each served interface to the name of its ifb, by reading the number back out
// of the name: "nbin3" gives 3. Names with the prefix but no valid number after it are left out.
std::map<unsigned, std::string> TcState::ourIfbs() const {
    std::map<unsigned, std::string> result;
    for (const auto& [name, index] : interfaces) {
        if (!name.starts_with(ifbPrefix))
            continue;
        if (const auto served =
                decimal(std::string_view(name).substr(ifbPrefix.size()), 1, UINT32_MAX))
            result[static_cast<unsigned>(*served)] = name;
    }
    return result;
}

std::string ifbName(unsigned interfaceIndex) {
    return std::string(ifbPrefix) + std::to_string(interfaceIndex);
}

Plumbing Plumbing::of(const FilterState& filter) {
    Plumbing plumbing;
    for (const DummynetRule& rule : filter.rules) {
        // Creates the entry on first use. Outgoing pipes are a set, as several rules may share one
        // pipe, while incoming rules are kept whole and in order because each becomes filters.
        Interface& interface = plumbing.interfaces[rule.interface];
        if (rule.direction == RuleDirection::out)
            interface.outgoingPipes.insert(rule.pipe);
        else
            interface.incomingRules.push_back(rule);
    }
    return plumbing;
}

TcCommands teardownCommands(const TcState& state) {
    TcCommands commands;
    const auto ifbs = state.ourIfbs();
    std::set<std::string> ifbNames;
    for (const auto& [index, name] : ifbs)
        ifbNames.insert(name);
    for (const Qdisc& qdisc : state.qdiscs) {
        // The roots on our ifb devices are left out, because deleting the link below takes its
        // qdiscs with it.
        if (qdisc.root && !ifbNames.contains(qdisc.device) && state.hasOurRoot(qdisc.device))
            commands.tcFirst.push_back("qdisc del dev " + qdisc.device + " root");
    }
    for (const auto& [index, ifb] : ifbs) {
        for (const auto& [name, interfaceIndex] : state.interfaces) {
            // An ingress qdisc is only removed from an interface whose index has one of our ifbs;
            // others are not touched.
            if (interfaceIndex == index && state.ingress(name))
                commands.tcFirst.push_back("qdisc del dev " + name + " ingress");
        }
        commands.ip.push_back("link del " + ifb);
    }
    return commands;
}

// Gives the reason for the first interface, in name order, that cannot be shaped, or nothing when
// all can. Our own earlier qdiscs are no obstacle, as teardownCommands removes them.
std::optional<std::string> refusal(const Plumbing& plumbing, const TcState& state) {
    const auto ifbs = state.ourIfbs();
    for (const auto& [name, needs] : plumbing.interfaces) {
        const auto index = state.interfaces.find(name);
        if (index == state.interfaces.end())
            return "there is no interface " + name;
        if (!needs.outgoingPipes.empty()) {
            const Qdisc* root = state.root(name);
            // Handle "0:" belongs to the default qdisc that the kernel attaches by itself, which
            // may be replaced. Any other handle was set by someone, and only ours is accepted.
            if (root && root->handle != "0:" && !state.hasOurRoot(name))
                return name + " has a queueing discipline that another program set up (" +
                       root->kind + ' ' + root->handle + "); it is not replaced, so traffic on " +
                       name + " cannot be shaped";
        }
        if (!needs.incomingRules.empty() && state.ingress(name) && !ifbs.contains(index->second))
            return name + " has an ingress queueing discipline that another program set up (" +
                   state.ingress(name)->kind + "); it is not replaced, so incoming traffic on " +
                   name + " cannot be shaped";
    }
    return std::nullopt;
}

// Expects that our earlier setup is gone, because "qdisc add" fails where a root set by us still
// exists. The ip commands have to run before those in tcSecond, which refer to the ifb devices
// they create. Outgoing pipes get just their tree here; filters are added for incoming rules only.
TcCommands buildCommands(const Plumbing& plumbing, const FilterState& filter,
                         const TcState& state) {
    TcCommands commands;
    for (const auto& [name, needs] : plumbing.interfaces) {
        if (!needs.outgoingPipes.empty())
            addTree(name, needs.outgoingPipes, filter, commands.tcSecond);
        if (needs.incomingRules.empty())
            continue;
        const auto index = state.interfaces.find(name);
        if (index == state.interfaces.end())
            continue;
        const std::string ifb = ifbName(index->second);
        commands.ip.push_back("link add " + ifb + " txqueuelen 1000 type ifb");
        commands.ip.push_back("link set " + ifb + " up");
        std::set<int> pipes;
        for (const DummynetRule& rule : needs.incomingRules)
            pipes.insert(rule.pipe);
        addTree(ifb, pipes, filter, commands.tcSecond);
        // Shared by all rules of this interface and raised for each filter. tc tries lower
        // preferences first, so an earlier rule wins over a later one, as "quick" demands.
        int preference = 1;
        for (const DummynetRule& rule : needs.incomingRules) {
            for (std::string& command : incomingFilters(rule, filter, ifb, preference))
                commands.tcSecond.push_back(std::move(command));
        }
        // Last, once the ifb is ready: every arriving packet goes through it.
        commands.tcSecond.push_back("qdisc add dev " + name + " ingress");
        commands.tcSecond.push_back("filter add dev " + name +
                                    " parent ffff: protocol all pref 1 u32 match u32 0 0"
                                    " action mirred egress redirect dev " +
                                    ifb);
    }
    return commands;
}

// Splits a port range into value and mask pairs, since u32 can only compare masked bits. Each
// block is a power of two in size and starts at a multiple of it. For 8000 to 8100 the blocks are
// 8000 with 0xFFC0 (64 ports), 8064 with 0xFFE0 (32), 8096 with 0xFFFC (4) and 8100 with 0xFFFF
// (1), 101 ports in all.
std::vector<std::pair<int, int>> portBlocks(int lowerBound, int upperBound) {
    std::vector<std::pair<int, int>> blocks;
    int value = lowerBound;
    while (value <= upperBound) {
        // The lowest set bit of value is the largest block that can start there. Zero has no set
        // bit and gets the full range instead; a size of 0 would never advance the loop.
        int size = value == 0 ? 65536 : (value & -value);
        while (value + size - 1 > upperBound)
            size /= 2;
        blocks.emplace_back(value, 0xFFFF & ~(size - 1));
        value += size;
    }
    return blocks;
}

// Writes a rule as u32 filters. The matches in one filter must all hold, so alternatives become
// separate filters: each passing "from" match is combined with each "to" match, per address
// family. Two networks with the four port blocks of 8000:8100 on one side and any address on the
// other make eight filters. preference is advanced for the caller with each filter.
std::vector<std::string> incomingFilters(const DummynetRule& rule, const FilterState& filter,
                                         const std::string& device, int& preference) {
    std::vector<std::string> result;
    const std::string head = "filter add dev " + device + " parent " + ourRootHandle();
    const bool plain = rule.from.isAny() && rule.to.isAny() && !rule.from.port && !rule.to.port &&
                       rule.protocol == RuleProtocol::any;
    // Only this case can use "protocol all", which also takes in packets that are neither IPv4 nor
    // IPv6, such as ARP.
    if (plain && rule.family == RuleFamily::any) {
        result.push_back(head + " protocol all pref " + std::to_string(preference++) +
                         " u32 match u32 0 0 flowid " + classId(rule.pipe));
        return result;
    }
    std::vector<bool> families;
    if (rule.family != RuleFamily::inet6)
        families.push_back(false);
    if (rule.family != RuleFamily::inet)
        families.push_back(true);

    for (const bool ipv6 : families) {
        const char* ip = ipv6 ? "ip6" : "ip";
        std::string common;
        if (rule.protocol != RuleProtocol::any)
            common += std::string(" match ") + ip + " protocol " +
                      (rule.protocol == RuleProtocol::tcp ? "6" : "17") + " 0xff";
        // Each side: the address matches that pass it (one empty match for any address).
        std::vector<std::string> sides[2];
        std::vector<std::string> exclusions[2];
        bool impossible = false;
        int sideIndex = 0;
        for (const auto& [address, side] : {std::pair{&rule.from, "src"}, {&rule.to, "dst"}}) {
            std::vector<std::string>& passing = sides[sideIndex];
            // A negated side passes any address here; its networks are collected as exclusions,
            // which are emitted first. If the table has no entry of this family there is nothing
            // to exclude, and the rule takes all addresses of the family.
            if (address->isAny() || address->negated) {
                passing.push_back({});
                if (address->negated) {
                    for (const std::string& entry : entriesOf(filter, *address, ipv6))
                        exclusions[sideIndex].push_back(addressMatch(ip, side, entry, ipv6));
                }
            } else {
                for (const std::string& entry : entriesOf(filter, *address, ipv6))
                    passing.push_back(addressMatch(ip, side, entry, ipv6));
                impossible = impossible || passing.empty();
            }
            // Ports of this side, as blocks.
            std::vector<std::string> withPorts;
            if (address->port) {
                // Each address match is repeated for each port block. With any address the match
                // is empty, so the port condition stands alone.
                for (const auto& [value, mask] :
                     portBlocks(address->port->lowerBound, address->port->upperBound)) {
                    for (const std::string& match : passing)
                        withPorts.push_back(match + " match " + ip + ' ' +
                                            (sideIndex == 0 ? "sport " : "dport ") +
                                            std::to_string(value) + " 0x" + hex(mask));
                }
                passing = std::move(withPorts);
            }
            ++sideIndex;
        }
        if (impossible)
            continue; // a table without networks of this family matches nothing
        const auto emit = [&](const std::string& matches, const std::string& flow) {
            // With no condition left, a match with a zero mask stands in, which every packet of
            // the family meets.
            const std::string all = common + matches;
            result.push_back(head + " protocol " + (ipv6 ? "ipv6" : "ip") + " pref " +
                             std::to_string(preference++) + " u32" +
                             (all.empty() ? std::string(" match u32 0 0") : all) + " flowid " +
                             flow);
        };
        // A negated table's own networks pass unshaped ("flowid" of the root: HTB's direct
        // queue), before the rule's own filters.
        for (int side = 0; side < 2; ++side) {
            // The exclusion also carries the port blocks and the other side's matches, so only
            // packets the rule would otherwise have taken are sent past the pipe. Traffic on other
            // ports goes on to the later filters.
            for (const std::string& excluded : exclusions[side]) {
                for (const std::string& other : sides[1 - side]) {
                    for (const std::string& own : sides[side]) {
                        // `own` carries this side's port blocks: keep them, with the network.
                        emit(excluded + own + other, ourRootHandle());
                    }
                }
            }
        }
        // These come after the exclusions and so have higher preference numbers; a packet from an
        // excluded network has already been matched by then.
        for (const std::string& from : sides[0]) {
            for (const std::string& to : sides[1])
                emit(from + to, classId(rule.pipe));
        }
    }
    return result;
}

} // namespace nimbrel::netshaper
