/*
 * Each entry point turns its arguments into a command and passes runOnState a callback that
 * applies it to the loaded state. The callback returns a ToolRun, whose status and changedState
 * decide whether the state is saved. Refusals and store errors become a ToolRun too, so every path
 * ends in finish, which prints both byte arrays and yields the exit status.
 */
#include "tools/pfsim/ToolMain.h"

#include "tools/pfsim/DnctlCommand.h"
#include "tools/pfsim/PfctlCommand.h"
#include "tools/pfsim/StateStore.h"

#include <QStringList>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace nimbrel::pfsim {

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
}

// Reads until end of input. An empty stdin gives an empty array and a read error gives nullopt, so
// the caller can tell the two apart.
std::optional<QByteArray> readStandardInput() {
    QByteArray input;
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
        input.append(buffer, count);
    }
}

// One write may take only part of the bytes, so the loop resumes at the offset reached: if 4 of 10
// are taken, the next call offers the last 6.
void writeAll(int descriptor, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.constData() + written,
                                      static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += count;
    }
}

int finish(const ToolRun& run) {
    writeAll(STDOUT_FILENO, run.output);
    writeAll(STDERR_FILENO, run.errorOutput);
    return run.status;
}

// Runs `change` on the stored state under the lock and writes the state back when it changed.
template <typename Change> int runOnState(const char* tool, Change change) {
    const auto fail = [tool](const QString& message) {
        return finish(ToolRun::failure(QByteArray(tool) + ": " + message.toUtf8() + '\n'));
    };
    const auto directory = StateStore::locateDirectory();
    if (!directory)
        return fail(directory.error());
    // The lock lasts as long as this object, so it also covers the printing in finish.
    StateStore store(*directory);
    if (auto locked = store.lock(); !locked)
        return fail(locked.error());
    auto state = store.load();
    if (!state)
        return fail(state.error());
    const ToolRun run = change(*state);
    // Saving comes before printing: if it fails, the run's own output is dropped and only the
    // store's error appears, with status 1.
    if (run.status == 0 && run.changedState) {
        if (auto saved = store.save(*state); !saved)
            return fail(saved.error());
    }
    return finish(run);
}

} // namespace

int pfctlMain(int argc, char** argv) {
    const auto command = parsePfctlCommand(argumentsOf(argc, argv));
    if (!command)
        return finish(ToolRun::failure(command.error()));
    QByteArray input;
    // Stdin is drained before runOnState takes the lock, so a slow writer on the pipe does not
    // hold up other runs.
    if (readsInput(*command)) {
        const auto read = readStandardInput();
        if (!read)
            return finish(ToolRun::failure(QByteArrayLiteral("pfctl: cannot read stdin\n")));
        input = *read;
    }
    return runOnState("pfctl", [&](PfsimState& state) { return runPfctl(*command, input, state); });
}

int dnctlMain(int argc, char** argv) {
    const auto command = parseDnctlCommand(argumentsOf(argc, argv));
    if (!command)
        return finish(ToolRun::failure(command.error()));
    return runOnState("dnctl", [&](PfsimState& state) { return runDnctl(*command, state); });
}

} // namespace nimbrel::pfsim
