#include "tools/netshaper/Kernel.h"

#include "tools/netshaper/Process.h"
#include "tools/netshaper/Text.h"

#include <net/if.h>
#include <sys/stat.h>

namespace nimbrel::netshaper {

const char* const missingNetemMessage =
    "delay and packet loss need the kernel's netem queueing discipline (sch_netem, "
    "CONFIG_NET_SCH_NETEM), which this kernel does not have; a bandwidth limit alone works "
    "without it";

namespace {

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
        for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
            result[entry->if_name] = entry->if_index;
        ::if_freenameindex(list);
    }
    return result;
}

} // namespace

std::optional<FilterState> readFilter(std::string& error) {
    const ProcessResult listed =
        runProcess(nftPath, {"list", "table", std::string(tableFamily), std::string(tableName)});
    if (!listed.succeeded()) {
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
    const ProcessResult result = runProcess(nftPath, {"-f", "-"}, transaction);
    if (!result.succeeded()) {
        error = failure("changing the nftables table", result);
        return false;
    }
    return true;
}

std::optional<TcState> readTc(std::string& error) {
    const ProcessResult listed = runProcess(tcPath, {"qdisc", "show"});
    if (!listed.succeeded()) {
        error = failure("reading the queueing disciplines", listed);
        return std::nullopt;
    }
    return TcState::parse(listed.output, interfaces());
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
    return run(tcPath, commands.tcFirst) && run(ipPath, commands.ip) &&
           run(tcPath, commands.tcSecond);
}

bool kernelHasNetem() {
    struct stat info {};
    if (::stat("/sys/module/sch_netem", &info) == 0)
        return true;
    const std::string probe = "nbprobe";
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
    const Plumbing plumbing = enabled ? Plumbing::of(filter) : Plumbing{};
    if (auto refused = refusal(plumbing, *state)) {
        error = *refused;
        std::string ignored;
        runCommands(teardownCommands(*state), ignored);
        return false;
    }
    if (!runCommands(teardownCommands(*state), error))
        return false;
    if (plumbing.empty())
        return true;
    // After the removal our ifb devices are gone; the other interfaces keep their indexes.
    for (const auto& [index, ifb] : state->ourIfbs())
        state->interfaces.erase(ifb);
    if (runCommands(buildCommands(plumbing, filter, *state), error))
        return true;
    std::string ignored;
    if (const auto now = readTc(ignored))
        runCommands(teardownCommands(*now), ignored);
    return false;
}

} // namespace nimbrel::netshaper
