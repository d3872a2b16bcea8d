#pragma once

// The packet-filter command forms the conditioning engine issues, and nothing else:
//
//     pfctl -s info                       status ("Status: Enabled" or "Status: Disabled")
//     pfctl -E                            takes an enable token ("Token : N")
//     pfctl -X <token>                    gives an enable token back
//     pfctl -a <anchor> -f -              loads the anchor's rules from standard input
//     pfctl -a <anchor> -s dummynet       lists the anchor's dummynet rules
//     pfctl -a <anchor> -t <table> -T show    lists a table's entries
//     pfctl -a <anchor> -F all            flushes the anchor's rules and tables

#include "tools/pfsim/PfsimState.h"
#include "tools/pfsim/ToolRun.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <variant>

namespace nimbrel::pfsim {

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
    QString anchor;
    friend bool operator==(const LoadRules&, const LoadRules&) = default;
};
struct ShowDummynet {
    QString anchor;
    friend bool operator==(const ShowDummynet&, const ShowDummynet&) = default;
};
struct ShowTable {
    QString anchor;
    QString table;
    friend bool operator==(const ShowTable&, const ShowTable&) = default;
};
struct FlushAll {
    QString anchor;
    friend bool operator==(const FlushAll&, const FlushAll&) = default;
};
} // namespace pfctl

using PfctlCommand = std::variant<pfctl::ShowInfo, pfctl::Enable, pfctl::Release, pfctl::LoadRules,
                                  pfctl::ShowDummynet, pfctl::ShowTable, pfctl::FlushAll>;

// The command of an argument list (without the program name); a message for standard error
// when it is none of the forms above.
std::expected<PfctlCommand, QByteArray> parsePfctlCommand(const QStringList& arguments);

// Whether the command reads rule text from standard input.
bool readsInput(const PfctlCommand& command);

// Runs the command on the state; `input` is standard input for a rule load. A failed command
// leaves the state unchanged.
ToolRun runPfctl(const PfctlCommand& command, const QByteArray& input, PfsimState& state);

} // namespace nimbrel::pfsim
