#pragma once

// The traffic-shaper command forms the conditioning engine issues, and one to read pipes back:
//
//     dnctl pipe <n> config [bw <N>bit/s] delay <ms> plr <rate> queue <K>Kbytes
//     dnctl pipe delete <n>
//     dnctl pipe show

#include "tools/pfsim/PfsimState.h"
#include "tools/pfsim/ToolRun.h"

#include <QStringList>

#include <expected>
#include <variant>

namespace nimbrel::pfsim {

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

// The command of an argument list (without the program name); a message for standard error
// when it is none of the forms above or a value is out of range.
std::expected<DnctlCommand, QByteArray> parseDnctlCommand(const QStringList& arguments);

// Runs the command on the state. A failed command leaves the state unchanged.
ToolRun runDnctl(const DnctlCommand& command, PfsimState& state);

} // namespace nimbrel::pfsim
