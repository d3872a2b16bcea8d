/*
 * Runs private copies of the two tools and turns what they print into results that tests can
 * compare. Each run goes through start(), which launches the process and feeds its input, and then
 * finish(), which waits and collects. The helpers that show or clear kernel state are built on the
 * blocking pfctl() and dnctl() calls. The copies and the state directory must exist before the
 * first run, so the constructor makes them.
 */
#include "tests/netshaper/ToolSandbox.h"

#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace nimbrel::test {

namespace {

// QFile::copy does not overwrite, so a tool of the same name already in the directory fails the
// test here.
QString copyTool(const QString& source, const QString& directory) {
    const QString target = directory + u'/' + QFileInfo(source).fileName();
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return target;
}

} // namespace

ToolSandbox::ToolSandbox() {
    const QString directory = testDirectory() + QStringLiteral("/tools");
    EXPECT_TRUE(QDir().mkpath(directory));
    m_pfctl = copyTool(QStringLiteral(NETSHAPER_PFCTL), directory);
    m_dnctl = copyTool(QStringLiteral(NETSHAPER_DNCTL), directory);
    m_stateDirectory = directory + QStringLiteral("/netshaper-state");
    EXPECT_TRUE(QDir().mkpath(m_stateDirectory));
}

// The caller owns the process and can have several running at once before passing each to
// finish().
std::unique_ptr<QProcess> ToolSandbox::start(Tool tool, const QStringList& arguments,
                                             const std::optional<QByteArray>& input) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(QProcessEnvironment()); // no variables at all
    process->start(tool == Tool::pfctl ? m_pfctl : m_dnctl, arguments);
    if (process->waitForStarted(30000) && input)
        process->write(*input);
    // Closing takes effect once pending input is written. It happens without input too, since a
    // tool reading standard input to its end would otherwise wait on an open pipe.
    process->closeWriteChannel();
    return process;
}

// Call it once per process: waiting on a QProcess that has already finished returns false.
ToolResult ToolSandbox::finish(QProcess& process) {
    // After a timed-out wait the exit code reads 0: only a real, normal exit counts.
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit)
        << "the tool did not exit normally";
    // EXPECT_TRUE records a failure but does not return. The default result has status -1, so it
    // can't pass for a successful exit of 0.
    if (!finished || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

ToolResult ToolSandbox::pfctl(const QStringList& arguments,
                              const std::optional<QByteArray>& input) {
    // The temporary process lives until the end of this full expression, so the reference stays
    // valid throughout finish().
    return finish(*start(Tool::pfctl, arguments, input));
}

ToolResult ToolSandbox::dnctl(const QStringList& arguments) {
    return finish(*start(Tool::dnctl, arguments));
}

QString ToolSandbox::rulesShown(const QString& anchor) {
    return pfctl({QStringLiteral("-a"), anchor, QStringLiteral("-s"), QStringLiteral("dummynet")})
        .output;
}

QString ToolSandbox::pipesShown() {
    return dnctl({QStringLiteral("pipe"), QStringLiteral("show")}).output;
}

QString ToolSandbox::pfStatus() {
    return pfctl({QStringLiteral("-s"), QStringLiteral("info")}).output;
}

void ToolSandbox::clearKernel() {
    // Outside a namespace of its own the process would be changing the host's rules and pipes, so
    // nothing is run.
    if (!inOwnNetworkNamespace())
        return;
    pfctl({QStringLiteral("-a"), QStringLiteral("com.apple/400.Nimbrel"), QStringLiteral("-F"),
           QStringLiteral("all")});
    // The exit codes are ignored, so a pipe that is already gone does not fail the test.
    for (const char* pipe : {"47100", "47101"})
        dnctl({QStringLiteral("pipe"), QStringLiteral("delete"), QString::fromLatin1(pipe)});
}

// Stops at the first check that fails. The status must match to the newline, so one more line of
// output also counts as not clean.
bool ToolSandbox::isClean(const QString& anchor, const QString& tokenPath) {
    return rulesShown(anchor).isEmpty() && pipesShown().isEmpty() &&
           pfStatus() == QStringLiteral("Status: Disabled\n") && !QFile::exists(tokenPath) &&
           kernelLeftovers().isEmpty();
}

} // namespace nimbrel::test
