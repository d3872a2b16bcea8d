#pragma once

// The command line of the start-up probes: "[--settle-ms N] [--timeout-ms N] -- PROGRAM
// [ARGS...]", the program to start and time and how long to wait for it.

#include <cstdlib>
#include <optional>
#include <string_view>

namespace nimbrel::bench {

struct ProbeArguments {
    int settleMs;
    int timeoutMs;
    // The program and its arguments, ending in a null pointer as execvp wants them.
    char** program;

    // None when the command line is not of that form.
    static std::optional<ProbeArguments> parse(int argc, char** argv, int defaultSettleMs,
                                               int defaultTimeoutMs) {
        ProbeArguments arguments{defaultSettleMs, defaultTimeoutMs, nullptr};
        int first = 1;
        for (; first < argc; ++first) {
            const std::string_view arg = argv[first];
            if (arg == "--") {
                ++first;
                break;
            }
            if ((arg == "--settle-ms" || arg == "--timeout-ms") && first + 1 < argc) {
                (arg == "--settle-ms" ? arguments.settleMs : arguments.timeoutMs) =
                    std::atoi(argv[++first]);
                continue;
            }
            return std::nullopt;
        }
        if (first >= argc)
            return std::nullopt;
        arguments.program = argv + first;
        return arguments;
    }
};

} // namespace nimbrel::bench
