#pragma once

#include "NimbrelCore/Engine/CommandRunning.h"

#include <QSet>
#include <QString>

namespace nimbrel {

// The one place where the helper starts a child process. It runs only the executables on its
// allow-list (compared as exact strings), with an empty environment and no shell, closes the
// tool's standard input once the optional input is written, collects both outputs in full and
// waits for the tool without blocking the event loop, for as long as the tool runs.
class SystemCommandRunner final : public CommandRunning {
public:
    using NotAllowed = CommandNotAllowed;

    // The installed pfctl and dnctl (DummynetResources), fixed when the build is
    // configured.
    static const QSet<QString>& defaultAllowedExecutables();

    SystemCommandRunner();
    // Tests point the runner at programs of their own.
    explicit SystemCommandRunner(QSet<QString> allowedExecutables);

    const QSet<QString>& allowedExecutables() const { return m_allowedExecutables; }

    QCoro::Task<std::expected<CommandResult, CommandRunError>>
    run(QString tool, QStringList arguments, std::optional<QByteArray> standardInput) override;

private:
    QSet<QString> m_allowedExecutables;
};

} // namespace nimbrel
