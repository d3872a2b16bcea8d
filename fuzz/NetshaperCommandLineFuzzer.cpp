// The command lines of pfctl and dnctl, which run as root: the input is an argument list, its
// arguments separated by NUL bytes as the kernel hands them over, read by both programs. A
// command either program takes is written back to arguments that it takes as the same command;
// anything else is refused with a message. A pipe's settings are kept in the kernel's comment
// and read back equal, and its queue holds no fewer packets for a longer delay.

#include "fuzz/FuzzSupport.h"
#include "tools/netshaper/Commands.h"
#include "tools/netshaper/NftTable.h"

#include <string>
#include <string_view>
#include <vector>

using namespace nimbrel;
using namespace nimbrel::netshaper;

namespace {

using Arguments = std::vector<std::string>;

// Splits at each NUL, so a NUL at the end leaves a last, empty argument: "pipe\0show" gives two
// arguments and "pipe\0" gives "pipe" and "". Empty arguments are kept on purpose, as a caller may
// pass them to a program too.
Arguments argumentsOf(std::string_view input) {
    Arguments arguments;
    // Empty input stands for a call with no arguments. Without this return the loop would give one
    // empty argument instead.
    if (input.empty())
        return arguments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        // After the last NUL, end is npos and the count is far too large; substr cuts it to what
        // is left of the input.
        arguments.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos)
            return arguments;
        start = end + 1;
    }
}

Arguments written(const PfctlCommand& command) {
    const std::string anchor = anchorName;
    // One overload for each kind of command, chosen by std::visit. A new kind in the variant does
    // not compile until it has an overload here, so none can escape the round trip.
    struct Writer {
        // Refers to the local string above, which lives until std::visit has returned.
        const std::string& anchor;
        Arguments operator()(const pfctl::ShowInfo&) const { return {"-s", "info"}; }
        Arguments operator()(const pfctl::Enable&) const { return {"-E"}; }
        Arguments operator()(const pfctl::Release& release) const {
            return {"-X", std::to_string(release.token)};
        }
        Arguments operator()(const pfctl::LoadRules&) const { return {"-a", anchor, "-f", "-"}; }
        Arguments operator()(const pfctl::ShowDummynet&) const {
            return {"-a", anchor, "-s", "dummynet"};
        }
        Arguments operator()(const pfctl::ShowTable& show) const {
            return {"-a", anchor, "-t", show.table, "-T", "show"};
        }
        Arguments operator()(const pfctl::FlushAll&) const { return {"-a", anchor, "-F", "all"}; }
    };
    return std::visit(Writer{anchor}, command);
}

Arguments written(const DnctlCommand& command) {
    struct Writer {
        Arguments operator()(const dnctl::ConfigurePipe& configure) const {
            const PipeSettings& pipe = configure.settings;
            Arguments arguments{"pipe", std::to_string(pipe.number), "config"};
            // A pipe without a bandwidth is written without "bw", so that it is read back as
            // having none. With one, the unit is joined to the number: 1000 becomes "1000bit/s".
            if (pipe.bitsPerSecond) {
                arguments.push_back("bw");
                arguments.push_back(std::to_string(*pipe.bitsPerSecond) + "bit/s");
            }
            // Written even when they are zero, so the round trip does not rest on the defaults the
            // parser would fill in.
            for (const std::string& argument :
                 {std::string("delay"), std::to_string(pipe.delayMilliseconds), std::string("plr"),
                  lossRateText(pipe.lossPartsPerMillion), std::string("queue"),
                  std::to_string(pipe.queueKilobytes) + "Kbytes"})
                arguments.push_back(argument);
            return arguments;
        }
        Arguments operator()(const dnctl::DeletePipe& remove) const {
            return {"pipe", "delete", std::to_string(remove.number)};
        }
        Arguments operator()(const dnctl::ShowPipes&) const { return {"pipe", "show"}; }
    };
    return std::visit(Writer{}, command);
}

void checkRefusal(const std::string& error, std::string_view program) {
    fuzz::check(error.starts_with(std::string(program) + ": ") && error.ends_with('\n'),
                "a refused command line gets a message naming the program");
}

void checkPipe(const PipeSettings& pipe) {
    const std::string comment = pipe.kernelComment();
    // nftables keeps a comment of up to 128 bytes, its end included.
    fuzz::check(comment.size() <= 127, "a pipe's settings fit the kernel's comment");
    fuzz::check(PipeSettings::fromKernelComment(pipe.number, comment) == pipe,
                "a pipe's settings read back from the kernel's comment equal");
    // The transaction is built against an empty table, so the pipe is new to it.
    fuzz::check(!pipe.showText().empty() && !configurePipeTransaction({}, pipe).empty(),
                "a pipe is listed and stored");
    // Nothing is compared here: the two calls only have to return for any pipe the parser accepts.
    static_cast<void>(pipe.classArguments());
    static_cast<void>(pipe.leafArguments());
    PipeSettings shorter = pipe;
    // The division rounds down, so 5 ms becomes 2 ms. A delay of 0 or an unchanged queue gives
    // equal packet counts, which the last check allows.
    shorter.delayMilliseconds /= 2;
    const std::uint32_t packets = pipe.queuePackets();
    fuzz::check(packets >= 2 && packets <= 1'000'000,
                "a pipe's queue holds 2 to 1,000,000 packets");
    fuzz::check(packets >= shorter.queuePackets(),
                "a pipe's queue holds no fewer packets for a longer delay");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Arguments arguments =
        argumentsOf(std::string_view(reinterpret_cast<const char*>(data), size));

    std::string error;
    // Two optionals are compared below, so a second parse that refuses the written arguments is
    // empty and fails the check as well.
    if (const auto command = parsePfctl(arguments, error)) {
        std::string again;
        fuzz::check(parsePfctl(written(*command), again) == command,
                    "a pfctl command written back is taken as the same command");
    } else {
        checkRefusal(error, "pfctl");
    }

    // Both parses report through the same string. Clearing it keeps a pfctl message from being
    // taken for the one dnctl must give.
    error.clear();
    if (const auto command = parseDnctl(arguments, error)) {
        std::string again;
        fuzz::check(parseDnctl(written(*command), again) == command,
                    "a dnctl command written back is taken as the same command");
        if (const auto* configure = std::get_if<dnctl::ConfigurePipe>(&*command))
            checkPipe(configure->settings);
    } else {
        checkRefusal(error, "dnctl");
    }

    // Each argument is also tried alone as a loss rate, so this parser is reached without a valid
    // pipe command around it.
    for (const std::string& argument : arguments) {
        if (const auto rate = parseLossRate(argument)) {
            // The rate counts parts per million, so 1,000,000 is the largest fraction, a loss of
            // everything.
            fuzz::check(*rate <= 1'000'000 && parseLossRate(lossRateText(*rate)) == rate,
                        "a loss rate is a fraction that is written back equal");
        }
    }
    return 0;
}
