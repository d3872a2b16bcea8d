#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace nimbrel {

// What one run of a tool left behind: its termination status and everything it printed,
// decoded as UTF-8.
struct CommandResult {
    // The exit code of a tool that ended normally; the number of the signal that ended one
    // that did not. 0 only for a tool that exited with 0.
    std::int32_t status = 0;
    QString output;
    QString errorOutput;

    bool succeeded() const { return status == 0; }

    bool operator==(const CommandResult&) const = default;
};

// The runner refused the executable: it is not on its allow-list. Nothing was started.
struct CommandNotAllowed {
    bool operator==(const CommandNotAllowed&) const = default;
};

// The tool could not be started (missing, not executable, ...); `description` is the
// system's own reason.
struct CommandLaunchFailed {
    QString description;

    bool operator==(const CommandLaunchFailed&) const = default;
};

// Why a tool could not be run at all. A tool that ran and failed is not an error of the run:
// its status comes back in the CommandResult.
using CommandRunError = std::variant<CommandNotAllowed, CommandLaunchFailed>;

// The error's text as the engine carries it in its own errors.
QString localizedDescription(const CommandRunError& error);

} // namespace nimbrel
