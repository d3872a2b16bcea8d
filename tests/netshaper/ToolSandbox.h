#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace nimbrel::test {

struct ToolResult {
    int status = -1;
    QString output;
    QString errorOutput;
};

// Copies of the built pfctl and dnctl in the test's own directory, beside the "netshaper-state"
// directory that keeps their enable references there. Runs them with an empty environment, as
// the engine's command runner does. They change the kernel: only tests in a network namespace of
// their own use them (NetworkNamespace.h).
class ToolSandbox {
public:
    enum class Tool { pfctl, dnctl };

    ToolSandbox();

    const QString& pfctlPath() const { return m_pfctl; }
    const QString& dnctlPath() const { return m_dnctl; }
    const QString& stateDirectory() const { return m_stateDirectory; }

    ToolResult pfctl(const QStringList& arguments, const std::optional<QByteArray>& input = {});
    ToolResult dnctl(const QStringList& arguments);

    // What the tools show: the anchor's dummynet rules, every pipe, pf's status line.
    QString rulesShown(const QString& anchor);
    QString pipesShown();
    QString pfStatus();
    // Nothing of a conditioning is left: no rules, no pipes, pf disabled, no enable reference
    // kept at `tokenPath`, and nothing of ours in the kernel.
    bool isClean(const QString& anchor, const QString& tokenPath);

    // Removes whatever conditioning the kernel holds, as the engine's removal does.
    void clearKernel();

    // Starts a run without waiting for it; `finish` waits for it and collects what it printed.
    std::unique_ptr<QProcess> start(Tool tool, const QStringList& arguments,
                                    const std::optional<QByteArray>& input = {});
    static ToolResult finish(QProcess& process);

private:
    QString m_pfctl;
    QString m_dnctl;
    QString m_stateDirectory;
};

} // namespace nimbrel::test
