#pragma once

// The command forms of the two programs: exactly those the conditioning engine issues, and
// ones to read pipes back.
//
//     pfctl -s info                       status ("Status: Enabled" or "Status: Disabled")
//     pfctl -E                            takes an enable reference ("Token : N")
//     pfctl -X <token>                    gives an enable reference back
//     pfctl -a <anchor> -f -              loads the anchor's rules from standard input
//     pfctl -a <anchor> -s dummynet       lists the anchor's dummynet rules
//     pfctl -a <anchor> -t <table> -T show    lists a table's entries
//     pfctl -a <anchor> -F all            flushes the anchor's rules and tables
//
//     dnctl pipe <n> config [bw <N>bit/s] delay <ms> plr <rate> queue <K>Kbytes
//     dnctl pipe delete <n>
//     dnctl pipe show
//
// The anchor is the engine's own, "com.apple/400.Nimbrel": the kernel holds one anchor.

#include "tools/netshaper/PipeSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel::netshaper {

inline constexpr const char* anchorName = "com.apple/400.Nimbrel";

namespace pfctl {
struct ShowInfo {
    friend bool operator==(const ShowInfo&, const ShowInfo&) = default;
};
struct Enable {
    friend bool operator==(const Enable&, const Enable&) = default;
};
struct Release {
    std::uint64_t token = 0;
    friend bool operator==(const Release&, const Release&) = default;
};
struct LoadRules {
    friend bool operator==(const LoadRules&, const LoadRules&) = default;
};
struct ShowDummynet {
    friend bool operator==(const ShowDummynet&, const ShowDummynet&) = default;
};
struct ShowTable {
    std::string table;
    friend bool operator==(const ShowTable&, const ShowTable&) = default;
};
struct FlushAll {
    friend bool operator==(const FlushAll&, const FlushAll&) = default;
};
} // namespace pfctl

using PfctlCommand = std::variant<pfctl::ShowInfo, pfctl::Enable, pfctl::Release, pfctl::LoadRules,
                                  pfctl::ShowDummynet, pfctl::ShowTable, pfctl::FlushAll>;

namespace dnctl {
struct ConfigurePipe {
    PipeSettings settings;
    friend bool operator==(const ConfigurePipe&, const ConfigurePipe&) = default;
};
struct DeletePipe {
    int number = 0;
    friend bool operator==(const DeletePipe&, const DeletePipe&) = default;
};
struct ShowPipes {
    friend bool operator==(const ShowPipes&, const ShowPipes&) = default;
};
} // namespace dnctl

using DnctlCommand = std::variant<dnctl::ConfigurePipe, dnctl::DeletePipe, dnctl::ShowPipes>;

// The command of an argument list (without the program name); `error` gets a message for
// standard error when it is none of the forms above or a value is out of range.
std::optional<PfctlCommand> parsePfctl(const std::vector<std::string>& arguments,
                                       std::string& error);
std::optional<DnctlCommand> parseDnctl(const std::vector<std::string>& arguments,
                                       std::string& error);

// What one run prints and how it exits.
struct ToolRun {
    int status = 0;
    std::string output;
    std::string errorOutput;

    static ToolRun failure(std::string message) { return {1, {}, std::move(message)}; }
    friend bool operator==(const ToolRun&, const ToolRun&) = default;
};

// Runs a command against the kernel (Kernel.h) and the enable references (StateDirectory.h).
ToolRun runPfctl(const PfctlCommand& command, const std::string& input);
ToolRun runDnctl(const DnctlCommand& command);

int pfctlMain(int argc, char** argv);
int dnctlMain(int argc, char** argv);

} // namespace nimbrel::netshaper
