#include "NimbrelCore/Engine/SystemCommandRunner.h"

#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "Platform/ProcessEnd.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <utility>

namespace nimbrel {

const QSet<QString>& SystemCommandRunner::defaultAllowedExecutables() {
    static const QSet<QString> paths{DummynetResources::pfctl.toString(),
                                     DummynetResources::dnctl.toString()};
    return paths;
}

SystemCommandRunner::SystemCommandRunner() : m_allowedExecutables(defaultAllowedExecutables()) {}

SystemCommandRunner::SystemCommandRunner(QSet<QString> allowedExecutables)
    : m_allowedExecutables(std::move(allowedExecutables)) {}

QCoro::Task<std::expected<CommandResult, CommandRunError>>
SystemCommandRunner::run(QString tool, QStringList arguments,
                         std::optional<QByteArray> standardInput) {
    // Exact comparison: another spelling of an allowed path is another path.
    if (!m_allowedExecutables.contains(tool))
        co_return std::unexpected(CommandRunError{NotAllowed{}});

    QProcess process;
    // A default-constructed environment is an empty one: the tool sees no variables at all.
    process.setProcessEnvironment(QProcessEnvironment());
    process.setProgram(tool);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    // QProcess keeps reading both outputs into its buffers while the event loop runs, so a
    // tool that fills one pipe before writing the other never stalls.
    if (process.state() != QProcess::NotRunning) {
        if (standardInput)
            process.write(*standardInput);
        // Closed after the input is written, and also when there is none, so the tool sees end
        // of file at once. Should the tool stop reading early, the failed write is dropped: its
        // exit status says what happened.
        process.closeWriteChannel();
    }

    co_await ProcessEnd(process);

    // After a failed start QProcess shows exit code 255 with a normal exit; that is no result.
    if (process.error() == QProcess::FailedToStart)
        co_return std::unexpected(CommandRunError{CommandLaunchFailed{process.errorString()}});

    // For a tool ended by a signal QProcess reports the signal's number as its exit code.
    if (process.exitStatus() == QProcess::CrashExit)
        co_return std::unexpected(CommandRunError{CommandCrashed{process.exitCode()}});
    co_return CommandResult{
        .status = process.exitCode(),
        .output = QString::fromUtf8(process.readAllStandardOutput()),
        .errorOutput = QString::fromUtf8(process.readAllStandardError()),
    };
}

} // namespace nimbrel
