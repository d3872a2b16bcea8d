#pragma once

// How loaded rules and pipes are carried out by the kernel's traffic control.
//
// Outgoing: an interface with outgoing rules gets an HTB root queueing discipline of ours,
// handle 4e42:, with one class per pipe, 4e42:<pipe in hex>, limited to the pipe's bandwidth,
// and under each class a netem queueing discipline (delay, loss, queue) or, when the pipe has
// neither delay nor loss, a packet FIFO. The nftables rule sets a packet's priority to its
// pipe's class and HTB picks the class from it; other packets pass unshaped.
//
// Incoming: an interface with incoming rules gets an ingress queueing discipline whose one
// filter redirects every arriving packet to an ifb device of ours, "nbin<interface index>".
// The ifb holds the same HTB tree, and u32 filters put the packets that the rules match into
// their pipes' classes (networks of a table, protocol, port ranges as aligned blocks); a
// negated table first sends its own networks past the rule, unshaped.
//
// Never replaced: an interface whose root queueing discipline is not the kernel's default
// (handle 0:) or ours, or that has an ingress queueing discipline that is not ours, is refused.
// Removal deletes exactly our root queueing disciplines, our ingress queueing disciplines and
// our ifb devices; the kernel then gives the interface its default queueing discipline again.

#include "tools/netshaper/NftTable.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

struct Qdisc {
    std::string kind;   // "htb", "ingress", "noqueue", ...
    std::string handle; // "4e42:", "0:", "ffff:"
    std::string device;
    bool root = false;
    bool ingress = false; // the ingress or clsact queueing discipline

    friend bool operator==(const Qdisc&, const Qdisc&) = default;
};

// The traffic control state that matters to us, read back from the kernel.
struct TcState {
    std::vector<Qdisc> qdiscs;
    std::map<std::string, unsigned> interfaces; // every interface's index by name

    // From "tc qdisc show" and the interfaces of the network namespace.
    static TcState parse(std::string_view qdiscListing, std::map<std::string, unsigned> interfaces);

    const Qdisc* root(std::string_view device) const;
    const Qdisc* ingress(std::string_view device) const;
    bool hasOurRoot(std::string_view device) const;
    // Our ifb devices, by the index of the interface they serve.
    std::map<unsigned, std::string> ourIfbs() const;
};

std::string ifbName(unsigned interfaceIndex);

// What the rules and pipes need of the kernel, per interface.
struct Plumbing {
    struct Interface {
        std::set<int> outgoingPipes;
        std::vector<DummynetRule> incomingRules;
    };
    std::map<std::string, Interface> interfaces;

    static Plumbing of(const FilterState& filter);
    bool empty() const { return interfaces.empty(); }
};

// Commands for "tc -batch -" and "ip -batch -", in the order they run: tc's first batch, ip's
// links, tc's second batch.
struct TcCommands {
    std::vector<std::string> tcFirst;
    std::vector<std::string> ip;
    std::vector<std::string> tcSecond;

    bool empty() const { return tcFirst.empty() && ip.empty() && tcSecond.empty(); }
};

// Removes everything of ours that the kernel holds.
TcCommands teardownCommands(const TcState& state);

// Why the plumbing cannot be built on these interfaces (a missing interface, a queueing
// discipline that another program set up); none when it can. Our own queueing disciplines do
// not count: the build replaces them.
std::optional<std::string> refusal(const Plumbing& plumbing, const TcState& state);

// Builds the plumbing on interfaces that hold nothing of ours.
TcCommands buildCommands(const Plumbing& plumbing, const FilterState& filter, const TcState& state);

// A port range as aligned blocks (value, mask) that u32 can match.
std::vector<std::pair<int, int>> portBlocks(int lowerBound, int upperBound);

// The u32 filters of one incoming rule on `device`, from preference `preference` upwards.
std::vector<std::string> incomingFilters(const DummynetRule& rule, const FilterState& filter,
                                         const std::string& device, int& preference);

} // namespace nimbrel::netshaper
