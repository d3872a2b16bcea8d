/*
 * Reads and changes the kernel state behind both tools: nftables through its library, queueing
 * disciplines through an rtnetlink dump, and traffic control changes through the tc and ip
 * programs. readTc takes a snapshot of interfaces and disciplines, from which synchronize removes
 * our traffic control and builds it anew for the given filter. Failures come back as false or an
 * empty optional with the reason in the caller's string, while errors during cleanup go to a
 * separate string so that they do not replace the first one.
 */
#include "tools/netshaper/Kernel.h"

#include "tools/netshaper/Process.h"
#include "tools/netshaper/Text.h"

#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbrel::netshaper {

const char* const missingNetemMessage =
    "delay and packet loss need the kernel's netem queueing discipline (sch_netem, "
    "CONFIG_NET_SCH_NETEM), which this kernel does not have; a bandwidth limit alone works "
    "without it";

namespace {

// An error output that names netem as an unknown kind is replaced by the message that explains the
// missing kernel option. Otherwise the text is appended, and with empty error output "tc" gives
// just "tc failed".
std::string failure(const std::string& what, const ProcessResult& result) {
    std::string message = std::string(trimmed(result.errorOutput));
    if (message.find("qdisc kind is unknown") != std::string::npos &&
        message.find("netem") != std::string::npos)
        return missingNetemMessage;
    return what + " failed" + (message.empty() ? std::string() : ": " + message);
}

std::string batch(const std::vector<std::string>& commands) {
    std::string text;
    for (const std::string& command : commands)
        text += command + '\n';
    return text;
}

std::map<std::string, unsigned> interfaces() {
    std::map<std::string, unsigned> result;
    if (struct if_nameindex* list = ::if_nameindex()) {
        // The array ends with an entry whose index is 0. If the list cannot be had, the map stays
        // empty.
        for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
            result[entry->if_name] = entry->if_index;
        ::if_freenameindex(list);
    }
    return result;
}

// nftables through its library, in this process: one command text, applied atomically, with
// what it prints collected as "nft -f -" would print it.
ProcessResult runNft(const std::string& commands) {
    ProcessResult result;
    nft_ctx* context = ::nft_ctx_new(NFT_CTX_DEFAULT);
    if (!context) {
        result.errorOutput = "cannot create an nftables context";
        return result;
    }
    ::nft_ctx_buffer_output(context);
    ::nft_ctx_buffer_error(context);
    result.status = ::nft_run_cmd_from_buffer(context, commands.c_str()) == 0 ? 0 : 1;
    // The buffers belong to the context, so they are copied into the result before the context is
    // freed.
    if (const char* output = ::nft_ctx_get_output_buffer(context))
        result.output = output;
    if (const char* error = ::nft_ctx_get_error_buffer(context))
        result.errorOutput = error;
    ::nft_ctx_free(context);
    return result;
}

// The queueing disciplines of every interface, from one rtnetlink dump.
std::optional<std::vector<Qdisc>> dumpQdiscs(const std::map<std::string, unsigned>& names,
                                             std::string& error) {
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0) {
        error = std::string("cannot open rtnetlink: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        tcmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETQDISC;
    // A dump answers with one message for each discipline, possibly over several reads, and ends
    // with NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.tcm_family = AF_UNSPEC;
    if (::send(socket, &request, sizeof request, 0) < 0) {
        error =
            std::string("cannot ask rtnetlink for queueing disciplines: ") + std::strerror(errno);
        ::close(socket);
        return std::nullopt;
    }
    // The replies carry only interface indexes, so the map is turned round for the lookup below.
    std::map<unsigned, std::string> byIndex;
    for (const auto& [name, index] : names)
        byIndex[index] = name;

    std::vector<Qdisc> qdiscs;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t length = ::recv(socket, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        // Zero is a failure as well: the list is complete only once NLMSG_DONE has arrived.
        if (length <= 0) {
            error = std::string("cannot read queueing disciplines: ") + std::strerror(errno);
            ::close(socket);
            return std::nullopt;
        }
        int remaining = static_cast<int>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                ::close(socket);
                return qdiscs;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel sends a negated errno, so -1 is turned back into 1 for strerror.
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                error = std::string("cannot read queueing disciplines: ") +
                        std::strerror(-failure->error);
                ::close(socket);
                return std::nullopt;
            }
            if (header->nlmsg_type != RTM_NEWQDISC)
                continue;
            const auto* message = static_cast<const tcmsg*>(NLMSG_DATA(header));
            Qdisc qdisc;
            // What follows the netlink header and the tcmsg is attributes. With 16 and 20 bytes
            // for those two, a message of 100 bytes leaves 64.
            int attributesLength =
                static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(tcmsg)));
            for (auto* attribute = reinterpret_cast<rtattr*>(
                     reinterpret_cast<char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(tcmsg)));
                 RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type == TCA_KIND)
                    qdisc.kind = static_cast<const char*>(RTA_DATA(attribute));
            }
            // A handle holds the major number in its upper 16 bits: 0x80010000 yields 0x8001, and
            // the minor half is dropped.
            qdisc.handle = hex(TC_H_MAJ(message->tcm_handle) >> 16) + ':';
            const auto name = byIndex.find(static_cast<unsigned>(message->tcm_ifindex));
            // An interface that appeared after the names were read has no entry here, and its
            // disciplines are left out.
            if (name == byIndex.end())
                continue;
            qdisc.device = name->second;
            qdisc.root = message->tcm_parent == TC_H_ROOT;
            qdisc.ingress = qdisc.kind == "ingress" || qdisc.kind == "clsact";
            qdiscs.push_back(std::move(qdisc));
        }
    }
}

} // namespace

std::optional<FilterState> readFilter(std::string& error) {
    const ProcessResult listed =
        runNft("list table " + std::string(tableFamily) + ' ' + std::string(tableName));
    if (!listed.succeeded()) {
        // A table that does not exist yet is a normal state, not an error: it reads as a filter
        // with nothing in it.
        if (listed.errorOutput.find("No such file or directory") != std::string::npos)
            return FilterState{};
        error = failure("reading the nftables table", listed);
        return std::nullopt;
    }
    return FilterState::parse(listed.output, error);
}

bool applyTransaction(const std::string& transaction, std::string& error) {
    if (transaction.empty())
        return true;
    const ProcessResult result = runNft(transaction);
    if (!result.succeeded()) {
        error = failure("changing the nftables table", result);
        return false;
    }
    return true;
}

std::optional<TcState> readTc(std::string& error) {
    TcState state;
    // Names come first because the dump needs them to label its disciplines.
    state.interfaces = interfaces();
    auto qdiscs = dumpQdiscs(state.interfaces, error);
    if (!qdiscs)
        return std::nullopt;
    state.qdiscs = std::move(*qdiscs);
    return state;
}

bool runCommands(const TcCommands& commands, std::string& error) {
    const auto run = [&](const char* path, const std::vector<std::string>& lines) {
        if (lines.empty())
            return true;
        const ProcessResult result = runProcess(path, {"-batch", "-"}, batch(lines));
        if (!result.succeeded()) {
            error = failure(std::string(path == tcPath ? "tc" : "ip"), result);
            return false;
        }
        return true;
    };
    // The order matters, since the commands are split into a tc batch, an ip batch and a second tc
    // batch. The first failure stops the rest, and an empty batch starts no process.
    return run(tcPath, commands.tcFirst) && run(ipPath, commands.ip) &&
           run(tcPath, commands.tcSecond);
}

bool kernelHasNetem() {
    struct stat info {};
    // A missing directory proves nothing, as the module may be loadable on demand. The code below
    // therefore tries netem on a temporary ifb device.
    if (::stat("/sys/module/sch_netem", &info) == 0)
        return true;
    const std::string probe = "nbprobe";
    // Removes a probe device left by an interrupted run, whose name would make the add fail. The
    // result is ignored because usually there is none.
    runProcess(ipPath, {"link", "del", probe});
    if (!runProcess(ipPath, {"link", "add", probe, "type", "ifb"}).succeeded())
        return false;
    const bool added =
        runProcess(tcPath, {"qdisc", "add", "dev", probe, "root", "netem"}).succeeded();
    runProcess(ipPath, {"link", "del", probe});
    return added;
}

bool synchronize(const FilterState& filter, bool enabled, std::string& error) {
    auto state = readTc(error);
    if (!state)
        return false;
    // While disabled the plan is empty, so the call only tears down, whatever the filter holds.
    const Plumbing plumbing = enabled ? Plumbing::of(filter) : Plumbing{};
    // A refused plan also takes down the traffic control we had, so no shaping from an earlier
    // state stays in force.
    if (auto refused = refusal(plumbing, *state)) {
        error = *refused;
        std::string ignored;
        runCommands(teardownCommands(*state), ignored);
        return false;
    }
    // The old setup is removed whole, not patched, so the build below can start from the same
    // point each time.
    if (!runCommands(teardownCommands(*state), error))
        return false;
    if (plumbing.empty())
        return true;
    // After the removal our ifb devices are gone; the other interfaces keep their indexes.
    for (const auto& [index, ifb] : state->ourIfbs())
        state->interfaces.erase(ifb);
    if (runCommands(buildCommands(plumbing, filter, *state), error))
        return true;
    // A build that stopped halfway has made devices the first snapshot does not know, so the state
    // is read again before the cleanup. `error` keeps the reason the build failed.
    std::string ignored;
    if (const auto now = readTc(ignored))
        runCommands(teardownCommands(*now), ignored);
    return false;
}

} // namespace nimbrel::netshaper
