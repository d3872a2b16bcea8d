/*
 * Turns pfctl and dnctl argument lists into typed commands and carries them out against the
 * nftables table, the traffic control state and the saved enable tokens. The mains parse first, so
 * a bad command line fails before a session is opened; runPfctl and runDnctl then open a Session,
 * and std::visit picks the run overload for the command. The table keeps rules and pipes whether
 * or not pf is enabled, while synchronize builds traffic control from them only when it is. A
 * ToolRun carries the result back to finish, which prints it and returns the exit status.
 */
#include "tools/netshaper/Commands.h"

#include "tools/netshaper/Kernel.h"
#include "tools/netshaper/StateDirectory.h"
#include "tools/netshaper/Text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/prctl.h>
#include <unistd.h>

namespace nimbrel::netshaper {

namespace {

const char* const pfctlUsage = "usage: pfctl -s info | -E | -X token\n"
                               "       pfctl -a anchor -f -\n"
                               "       pfctl -a anchor -s dummynet\n"
                               "       pfctl -a anchor -t table -T show\n"
                               "       pfctl -a anchor -F all\n";
const char* const dnctlUsage =
    "usage: dnctl pipe N config [bw Nbit/s] delay MS plr RATE queue NKbytes\n"
    "       dnctl pipe delete N\n"
    "       dnctl pipe show\n";

using Arguments = std::vector<std::string>;

// The caller has checked that there are at least two arguments, so index 1 and begin() + 2 stay in
// range. With nothing after the anchor, rest is empty and falls through to the usage text.
std::optional<PfctlCommand> anchorCommand(const Arguments& arguments, std::string& error) {
    if (arguments[1] != anchorName) {
        error =
            "pfctl: unknown anchor \"" + arguments[1] + "\": only \"" + anchorName + "\" is held\n";
        return std::nullopt;
    }
    const Arguments rest(arguments.begin() + 2, arguments.end());
    if (rest == Arguments{"-f", "-"})
        return pfctl::LoadRules{};
    if (rest == Arguments{"-s", "dummynet"})
        return pfctl::ShowDummynet{};
    if (rest == Arguments{"-F", "all"})
        return pfctl::FlushAll{};
    // Only an empty table name is refused here; whether the table exists is decided when the
    // command runs.
    if (rest.size() == 4 && rest[0] == "-t" && !rest[1].empty() && rest[2] == "-T" &&
        rest[3] == "show")
        return pfctl::ShowTable{rest[1]};
    error = std::string("pfctl: unsupported command\n") + pfctlUsage;
    return std::nullopt;
}

std::string invalid(const char* what, const std::string& text) {
    return std::string("dnctl: invalid ") + what + " \"" + text + "\"\n";
}

// Reads the keywords strictly from left to right, with bw the only optional one. For "pipe 7
// config bw 8000bit/s delay 40 plr 0.01 queue 50Kbytes" index goes from 3 to 5, 7, 9 and 11, which
// is the argument count, so the shape is accepted.
std::optional<DnctlCommand> configureCommand(const Arguments& arguments, std::string& error) {
    PipeSettings settings;
    const auto number = decimal(arguments[1], 1, 65535);
    if (!number) {
        error = invalid("pipe number", arguments[1]);
        return std::nullopt;
    }
    settings.number = static_cast<int>(*number);
    std::size_t index = 3;
    // Moves index past the keyword and its value only on a match. A mismatch leaves index alone,
    // which is what lets bw be absent and delay be tried at the same position.
    const auto valueAfter = [&](std::string_view keyword) -> std::optional<std::string> {
        if (index + 1 >= arguments.size() || arguments[index] != keyword)
            return std::nullopt;
        index += 2;
        return arguments[index - 1];
    };
    if (const auto bandwidth = valueAfter("bw")) {
        // The suffix "bit/s" has five characters, so "8000bit/s" passes "8000" to decimal. A value
        // without the suffix is refused, not read as some default unit.
        const auto bits =
            bandwidth->ends_with("bit/s")
                ? decimal(std::string_view(*bandwidth).substr(0, bandwidth->size() - 5), 1,
                          std::numeric_limits<std::int64_t>::max())
                : std::nullopt;
        if (!bits) {
            error = invalid("bandwidth", *bandwidth);
            return std::nullopt;
        }
        settings.bitsPerSecond = *bits;
    }
    // Each keyword is tried only if the one before it matched, so an empty queue stands for any
    // missing or misplaced keyword. The index check then refuses words left over after the queue
    // size.
    const auto delay = valueAfter("delay");
    const auto plr = delay ? valueAfter("plr") : std::nullopt;
    const auto queue = plr ? valueAfter("queue") : std::nullopt;
    if (!queue || index != arguments.size()) {
        error = std::string("dnctl: unsupported pipe configuration\n") + dnctlUsage;
        return std::nullopt;
    }
    // The upper bound is the largest 32-bit value, so the cast below loses nothing.
    const auto milliseconds = decimal(*delay, 0, std::numeric_limits<std::uint32_t>::max());
    if (!milliseconds) {
        error = invalid("delay", *delay);
        return std::nullopt;
    }
    settings.delayMilliseconds = static_cast<std::uint32_t>(*milliseconds);
    const auto rate = parseLossRate(*plr);
    if (!rate) {
        error = invalid("packet loss rate", *plr);
        return std::nullopt;
    }
    settings.lossPartsPerMillion = *rate;
    // Here six characters are cut off: "50Kbytes" becomes "50". The lower bound of 1 refuses a
    // queue of zero.
    const auto kilobytes = queue->ends_with("Kbytes")
                               ? decimal(std::string_view(*queue).substr(0, queue->size() - 6), 1,
                                         std::numeric_limits<std::uint32_t>::max())
                               : std::nullopt;
    if (!kilobytes) {
        error = invalid("queue size", *queue);
        return std::nullopt;
    }
    settings.queueKilobytes = static_cast<std::uint32_t>(*kilobytes);
    return dnctl::ConfigurePipe{settings};
}

// ---- running

// The lock and the enable references, which every run needs first.
struct Session {
    StateDirectory directory;
    EnableTokens tokens;

    // Must succeed before a command runs. On false, `failed` holds the finished result to return
    // and tokens is still empty; on true, `failed` is untouched.
    bool open(const char* tool, ToolRun& failed) {
        std::string error;
        if (!directory.open(error)) {
            failed = ToolRun::failure(std::string(tool) + ": " + error + '\n');
            return false;
        }
        auto loaded = directory.loadTokens(error);
        if (!loaded) {
            failed = ToolRun::failure(std::string(tool) + ": " + error + '\n');
            return false;
        }
        tokens = *loaded;
        return true;
    }
};

ToolRun failed(const char* tool, const std::string& message) {
    return ToolRun::failure(std::string(tool) + ": " + message + '\n');
}

// The filter as it is once the anchor holds `text` instead.
FilterState withAnchor(FilterState filter, const RuleText& text) {
    // Works on its own copy and replaces only the rules and sets, so the pipes carry over to the
    // new state.
    filter.exists = true;
    filter.rules = text.rules;
    filter.sets.clear();
    for (const TableDefinition& table : text.tables) {
        auto& v4 = filter.sets[table.name + "_v4"];
        auto& v6 = filter.sets[table.name + "_v6"];
        for (const std::string& entry : table.entries)
            (isIPv6Entry(entry) ? v6 : v4).push_back(entry);
    }
    return filter;
}

// Looks at the rules, not at the pipe list, so it also answers correctly for a pipe already erased
// from filter.pipes.
bool usesPipe(const FilterState& filter, int number) {
    return std::ranges::any_of(filter.rules,
                               [&](const DummynetRule& rule) { return rule.pipe == number; });
}

// Whether the kernel still carries out the rule: its queueing disciplines and, for incoming
// rules, its ifb are in place.
bool isCarriedOut(const DummynetRule& rule, const TcState& tc) {
    if (rule.direction == RuleDirection::out)
        return tc.hasOurRoot(rule.interface);
    const auto index = tc.interfaces.find(rule.interface);
    if (index == tc.interfaces.end())
        return false;
    // The ifb's name is derived from the interface's index, so the interface must be found first.
    // All three pieces have to be there: the ifb, our discipline at its root and the ingress hook
    // on the interface itself.
    const std::string ifb = ifbName(index->second);
    return tc.interfaces.contains(ifb) && tc.hasOurRoot(ifb) && tc.ingress(rule.interface);
}

ToolRun run(const pfctl::ShowInfo&, Session& session, const std::string&) {
    return {0, session.tokens.enabled() ? "Status: Enabled\n" : "Status: Disabled\n", {}};
}

// Only the change from disabled to enabled builds traffic control, and only if there are rules.
// With another token already outstanding, this just adds a reference. The new token and the raised
// counter exist in memory alone until saveTokens, so a failure before that leaves the saved
// references as they were.
ToolRun run(const pfctl::Enable&, Session& session, const std::string&) {
    const bool wasEnabled = session.tokens.enabled();
    const std::uint64_t token = session.tokens.next++;
    session.tokens.outstanding.push_back(token);
    std::string error;
    if (!wasEnabled) {
        const auto filter = readFilter(error);
        if (!filter)
            return failed("pfctl", error);
        if (!filter->rules.empty() && !synchronize(*filter, true, error))
            return failed("pfctl", error);
    }
    if (!session.directory.saveTokens(session.tokens, error))
        return failed("pfctl", error);
    return {0, "Token : " + std::to_string(token) + '\n', "pf enabled\n"};
}

ToolRun run(const pfctl::Release& command, Session& session, const std::string&) {
    // std::erase returns how many it removed, so zero means the token was never given out or was
    // already given back. Nothing is saved in that case.
    if (std::erase(session.tokens.outstanding, command.token) == 0)
        return failed("pfctl", "unknown enable token " + std::to_string(command.token));
    std::string error;
    if (!session.directory.saveTokens(session.tokens, error))
        return failed("pfctl", error);
    // Other holders still need the shaping: with tokens 3 and 4 outstanding, releasing 3 ends here
    // and releasing 4 goes on to the teardown. The nftables table is left alone, so a later enable
    // finds the same rules.
    if (session.tokens.enabled())
        return {};
    // Disabled: nothing shapes any more, whatever the anchor holds.
    if (!synchronize(FilterState{}, false, error))
        return failed("pfctl", error);
    return {0, {}, "pf disabled\n"};
}

// The steps run from harmless to costly: parse, read the table, check for a refusal, change the
// table, then rebuild traffic control. A syntax error therefore returns before the kernel is
// touched.
ToolRun run(const pfctl::LoadRules&, Session& session, const std::string& input) {
    RuleTextError syntax;
    const auto text = RuleText::parse(input, syntax);
    if (!text)
        return ToolRun::failure("stdin:" + std::to_string(syntax.line) + ": " + syntax.message +
                                "\npfctl: Syntax error in config file: pf rules not loaded\n");
    std::string error;
    const auto current = readFilter(error);
    if (!current)
        return failed("pfctl", error);
    // The state the table will have after the transaction, worked out in memory so that it can be
    // checked before anything is applied.
    const FilterState loaded = withAnchor(*current, *text);
    const bool enabled = session.tokens.enabled();
    if (enabled) {
        // Refuse before anything changes.
        const auto tc = readTc(error);
        if (!tc)
            return failed("pfctl", error);
        if (auto refused = refusal(Plumbing::of(loaded), *tc))
            return failed("pfctl", *refused + "; pf rules not loaded");
    }
    // Making the transaction can fail too; either step leaves its reason in `error`, and the
    // current rules remain loaded.
    const auto transaction = loadTransaction(*current, *text, error);
    if (!transaction || !applyTransaction(*transaction, error))
        return failed("pfctl", error + "; pf rules not loaded");
    // While disabled, this builds nothing and the rules simply wait in the table for the next
    // enable.
    if (!synchronize(loaded, enabled, error)) {
        // Nothing half done stays: the anchor is emptied again.
        std::string ignored;
        // The flush gets its own error string, so the message below still tells why the rebuild
        // failed.
        applyTransaction(flushTransaction(loaded), ignored);
        return failed("pfctl", error + "; pf rules not loaded");
    }
    return {};
}

ToolRun run(const pfctl::ShowDummynet&, Session& session, const std::string&) {
    std::string error;
    const auto filter = readFilter(error);
    if (!filter)
        return failed("pfctl", error);
    // Stays empty while disabled or without rules. The loop below then lists the rules as the
    // table holds them; otherwise it leaves out a rule whose traffic control has gone, for
    // instance because its interface was removed.
    std::optional<TcState> tc;
    if (session.tokens.enabled() && !filter->rules.empty()) {
        tc = readTc(error);
        if (!tc)
            return failed("pfctl", error);
    }
    std::string listing;
    for (const DummynetRule& rule : filter->rules) {
        if (!tc || isCarriedOut(rule, *tc))
            listing += rule.listing() + '\n';
    }
    return {0, listing, {}};
}

ToolRun run(const pfctl::ShowTable& command, Session&, const std::string&) {
    std::string error;
    const auto filter = readFilter(error);
    if (!filter)
        return failed("pfctl", error);
    const auto table = filter->table(command.table);
    // A missing table is a failure, while a table that exists without entries succeeds with empty
    // output.
    if (!table)
        return ToolRun::failure("pfctl: Table does not exist.\n");
    std::string listing;
    for (const std::string& entry : table->entries)
        listing += "   " + entry + '\n';
    return {0, listing, {}};
}

ToolRun run(const pfctl::FlushAll&, Session& session, const std::string&) {
    std::string error;
    const auto current = readFilter(error);
    if (!current)
        return failed("pfctl", error);
    // Traffic control first: when its removal fails, the rules stay listed.
    const FilterState flushed = withAnchor(*current, RuleText{});
    if (!synchronize(flushed, session.tokens.enabled(), error))
        return failed("pfctl", error);
    // Made from the state that the table still holds, not from `flushed`, which no longer names
    // the rules and sets to remove.
    if (!applyTransaction(flushTransaction(*current), error))
        return failed("pfctl", error);
    return {};
}

ToolRun run(const dnctl::ConfigurePipe& command, Session& session) {
    const PipeSettings& pipe = command.settings;
    // Checked before the table changes, so a refused pipe leaves no trace. A pipe that does not
    // need netem skips the probe.
    if (pipe.needsNetem() && !kernelHasNetem())
        return failed("dnctl", "pipe " + std::to_string(pipe.number) + ": " + missingNetemMessage);
    std::string error;
    auto filter = readFilter(error);
    if (!filter || !applyTransaction(configurePipeTransaction(*filter, pipe), error))
        return failed("dnctl", error);
    // Brings the copy in memory level with the transaction just applied, so synchronize sees the
    // new settings without a second read.
    filter->exists = true;
    filter->pipes[pipe.number] = pipe;
    // A pipe that no rule uses shapes nothing yet, so storing it in the table is enough; a rebuild
    // would only disturb the traffic of other pipes.
    if (session.tokens.enabled() && usesPipe(*filter, pipe.number) &&
        !synchronize(*filter, true, error))
        return failed("dnctl", error);
    return {};
}

ToolRun run(const dnctl::DeletePipe& command, Session& session) {
    std::string error;
    auto filter = readFilter(error);
    if (!filter)
        return failed("dnctl", error);
    if (!filter->pipes.contains(command.number))
        return failed("dnctl", "pipe " + std::to_string(command.number) + " does not exist");
    // Built before the erase below, while the filter still describes the pipe to be deleted.
    const std::string transaction = deletePipeTransaction(*filter, command.number);
    filter->pipes.erase(command.number);
    // Traffic control is rebuilt without the pipe before the table loses it, so when the rebuild
    // fails the pipe is still listed and can be deleted again.
    if (session.tokens.enabled() && usesPipe(*filter, command.number) &&
        !synchronize(*filter, true, error))
        return failed("dnctl", error);
    if (!applyTransaction(transaction, error))
        return failed("dnctl", error);
    return {};
}

ToolRun run(const dnctl::ShowPipes&, Session&) {
    std::string error;
    const auto filter = readFilter(error);
    if (!filter)
        return failed("dnctl", error);
    std::string text;
    // Comes from the table alone, so pipes are shown whether or not pf is enabled.
    for (const auto& [number, pipe] : filter->pipes)
        text += pipe.showText();
    return {0, text, {}};
}

Arguments argumentsOf(int argc, char** argv) {
    // Skips the program name. The min keeps the range valid when argc is 0, where argv + 1 would
    // lie past argv + argc.
    return Arguments(argv + std::min(argc, 1), argv + argc);
}

// A write to a pipe may take only part of the text, so the loop goes on from the count written. An
// interrupted write is retried; any other error ends the output silently and does not alter the
// exit status.
void writeAll(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

int finish(const ToolRun& run) {
    writeAll(STDOUT_FILENO, run.output);
    writeAll(STDERR_FILENO, run.errorOutput);
    return run.status;
}

// Reads to end of file. Empty input gives an empty string, and only a read error gives nullopt, so
// the caller can tell the two apart.
std::optional<std::string> readStandardInput() {
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0)
            return input;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        input.append(buffer, static_cast<std::size_t>(count));
    }
}

// A run ends with the program that started it: a helper killed during an apply must not leave
// a run behind that changes the kernel after the next helper's start-up recovery.
void endWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

std::optional<PfctlCommand> parsePfctl(const Arguments& arguments, std::string& error) {
    // Whole lists are compared, so one extra argument, as in "-s info x", matches no form and ends
    // at the usage text.
    if (arguments == Arguments{"-s", "info"})
        return pfctl::ShowInfo{};
    if (arguments == Arguments{"-E"})
        return pfctl::Enable{};
    if (arguments.size() == 2 && arguments[0] == "-X") {
        const auto token = decimal(arguments[1], 0, UINT64_MAX);
        if (!token) {
            error = "pfctl: invalid enable token\n";
            return std::nullopt;
        }
        return pfctl::Release{*token};
    }
    // A lone "-a" fails the size check, which is what anchorCommand relies on.
    if (arguments.size() >= 2 && arguments[0] == "-a")
        return anchorCommand(arguments, error);
    error = std::string("pfctl: unsupported command\n") + pfctlUsage;
    return std::nullopt;
}

std::optional<DnctlCommand> parseDnctl(const Arguments& arguments, std::string& error) {
    if (arguments == Arguments{"pipe", "show"})
        return dnctl::ShowPipes{};
    if (arguments.size() == 3 && arguments[0] == "pipe" && arguments[1] == "delete") {
        const auto number = decimal(arguments[2], 1, 65535);
        if (!number) {
            error = invalid("pipe number", arguments[2]);
            return std::nullopt;
        }
        return dnctl::DeletePipe{static_cast<int>(*number)};
    }
    if (arguments.size() >= 3 && arguments[0] == "pipe" && arguments[2] == "config")
        return configureCommand(arguments, error);
    error = std::string("dnctl: unsupported command\n") + dnctlUsage;
    return std::nullopt;
}

ToolRun runPfctl(const PfctlCommand& command, const std::string& input) {
    Session session;
    ToolRun refused;
    if (!session.open("pfctl", refused))
        return refused;
    // The variant chooses the overload at compile time: a new form in PfctlCommand without a
    // matching run does not compile. The session outlives the visit, so what it opened stays held
    // for the whole command.
    return std::visit([&](const auto& form) { return run(form, session, input); }, command);
}

ToolRun runDnctl(const DnctlCommand& command) {
    Session session;
    ToolRun refused;
    if (!session.open("dnctl", refused))
        return refused;
    return std::visit([&](const auto& form) { return run(form, session); }, command);
}

int pfctlMain(int argc, char** argv) {
    endWithParent();
    std::string error;
    const auto command = parsePfctl(argumentsOf(argc, argv), error);
    if (!command)
        return finish(ToolRun::failure(error));
    std::string input;
    // Only this form reads standard input; the others would otherwise wait on an input that nobody
    // closes. Reading before runPfctl opens the session also means a slow writer does not hold up
    // other runs.
    if (std::holds_alternative<pfctl::LoadRules>(*command)) {
        const auto read = readStandardInput();
        if (!read)
            return finish(ToolRun::failure("pfctl: cannot read stdin\n"));
        input = *read;
    }
    return finish(runPfctl(*command, input));
}

int dnctlMain(int argc, char** argv) {
    endWithParent();
    std::string error;
    const auto command = parseDnctl(argumentsOf(argc, argv), error);
    if (!command)
        return finish(ToolRun::failure(error));
    return finish(runDnctl(*command));
}

} // namespace nimbrel::netshaper
