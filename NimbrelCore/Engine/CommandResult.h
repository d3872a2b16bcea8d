#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace nimbrel {

// What one run of a tool left behind: its termination status and everything it printed,
// decoded as UTF-8.
struct CommandResult {
    // The exit code of a tool that ended normally (a tool that did not is an error of the run).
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

// The tool was ended by a signal (crashed or killed) before it could exit: it finished nothing,
// and its non-zero end must never be read as the tool's own answer (such as "no such pipe").
struct CommandCrashed {
    int signal = 0;

    bool operator==(const CommandCrashed&) const = default;
};

// Why a tool could not be run to its end. A tool that ran and exited with a failure is not an
// error of the run: its status comes back in the CommandResult.
using CommandRunError = std::variant<CommandNotAllowed, CommandLaunchFailed, CommandCrashed>;

// The error's text as the engine carries it in its own errors.
QString localizedDescription(const CommandRunError& error);

} // namespace nimbrel
