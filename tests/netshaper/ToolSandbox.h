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

// Copies of the built pfctl and dnctl in the test's own directory, beside the "pfsim-state"
// directory that keeps their state there. Runs them with an empty environment, as the engine's
// command runner does.
class ToolSandbox {
public:
    enum class Tool { pfctl, dnctl };

    ToolSandbox();

    const QString& pfctlPath() const { return m_pfctl; }
    const QString& dnctlPath() const { return m_dnctl; }
    const QString& stateDirectory() const { return m_stateDirectory; }
    QString statePath() const { return m_stateDirectory + QStringLiteral("/state.json"); }

    ToolResult pfctl(const QStringList& arguments, const std::optional<QByteArray>& input = {});
    ToolResult dnctl(const QStringList& arguments);

    // What the tools show: the anchor's dummynet rules, every pipe, pf's status line.
    QString rulesShown(const QString& anchor);
    QString pipesShown();
    QString pfStatus();
    // Nothing of a conditioning is left: no rules, no pipes, pf disabled and no enable
    // reference kept at `tokenPath`.
    bool isClean(const QString& anchor, const QString& tokenPath);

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
