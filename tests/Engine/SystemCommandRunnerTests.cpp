/*
 * Runs real programs through SystemCommandRunner and checks both sides of its result: a value for
 * a tool that ran and exited, whatever its status, and an error for a path refused, a tool that
 * could not start or one ended by a signal. runWith builds a runner for a given allow-list and
 * blocks until its task ends; runScript narrows that to one shell script. The cases depend on
 * system programs at fixed paths such as /bin/sh and /bin/cat.
 */
#include "NimbrelCore/Engine/SystemCommandRunner.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

const QString shell = QStringLiteral("/bin/sh");

std::expected<CommandResult, CommandRunError>
runWith(const QSet<QString>& allowed, const QString& tool, const QStringList& arguments,
        std::optional<QByteArray> input = std::nullopt) {
    SystemCommandRunner runner(allowed);
    // waitFor spins a Qt event loop until the task ends, so the runner, a local here, outlives the
    // run it started.
    return QCoro::waitFor(runner.run(tool, arguments, std::move(input)));
}

// Runs a shell script through a runner that allows only the shell. The tool gets no PATH, so
// scripts name their programs in full.
std::expected<CommandResult, CommandRunError> runScript(const QString& script) {
    return runWith({shell}, shell, {QStringLiteral("-c"), script});
}

} // namespace

TEST(SystemCommandRunner, RefusesAnyOtherSpellingOfAnAllowedPathWithoutStartingIt) {
    const QString marker = test::testDirectory() + QStringLiteral("/started");
    const QStringList touch{QStringLiteral("-c"), QStringLiteral("/usr/bin/touch ") + marker};
    // Some of these lead the kernel to the same shell, such as /bin//sh and /bin/./sh, so the
    // match has to be on the exact string and not on the file reached.
    for (const QString& tool :
         {QStringLiteral("/bin//sh"), QStringLiteral("/bin/./sh"), QStringLiteral("sh"),
          QStringLiteral("/bin/sh "), QStringLiteral("/BIN/SH"), QStringLiteral("/usr/bin/sh"),
          QStringLiteral("/bin/bash")}) {
        const auto result = runWith({shell}, tool, touch);
        ASSERT_FALSE(result.has_value()) << tool.toStdString();
        EXPECT_EQ(result.error(), CommandRunError{SystemCommandRunner::NotAllowed{}});
        EXPECT_FALSE(QFile::exists(marker)) << tool.toStdString();
    }
    // The exact path does run, so the refusals above are the allow-list's doing.
    ASSERT_TRUE(runWith({shell}, shell, touch).has_value());
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(SystemCommandRunner, DefaultAllowListHoldsExactlyTheInstalledTools) {
    SystemCommandRunner runner;
    EXPECT_EQ(runner.allowedExecutables(), (QSet<QString>{QStringLiteral(NIMBREL_PFCTL_PATH),
                                                          QStringLiteral(NIMBREL_DNCTL_PATH)}));
    const auto result = QCoro::waitFor(runner.run(shell, {QStringLiteral("-c"), {}}, {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CommandRunError{CommandNotAllowed{}});
}

TEST(SystemCommandRunner, FeedsTheInputAndThenClosesStandardInput) {
    // The input holds multi-byte UTF-8 and lacks a final newline, so a lost byte or an added line
    // end would show in cat's output.
    const QByteArray rules = "pass out quick on eth0 all\n\xc3\xa9t\xc3\xa9\nno newline at end";
    const auto result =
        runWith({QStringLiteral("/bin/cat")}, QStringLiteral("/bin/cat"), {}, rules);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (CommandResult{0, QString::fromUtf8(rules), QString()}));
    EXPECT_TRUE(result->succeeded());
}

TEST(SystemCommandRunner, ClosesStandardInputAtOnceWhenThereIsNoInput) {
    // cat ends only when it sees end of file on its input.
    const auto result = runWith({QStringLiteral("/bin/cat")}, QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (CommandResult{0, QString(), QString()}));
}

TEST(SystemCommandRunner, ToolThatStopsReadingItsInputEndsWithItsOwnStatus) {
    // Eight mebibytes are far more than a pipe usually holds, so part of the input is still
    // unwritten when the shell exits. The broken pipe must neither replace status 3 nor end the
    // test process.
    const QByteArray input(8 * 1024 * 1024, 'x');
    const auto result =
        runWith({shell}, shell, {QStringLiteral("-c"), QStringLiteral("exit 3")}, input);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 3);
}

TEST(SystemCommandRunner, PassesEachArgumentUnchangedWithoutAShell) {
    const QString printf = QStringLiteral("/usr/bin/printf");
    // printf reuses its format for the arguments left over, so each shows in brackets of its own:
    // the space, $HOME, the star and the quote come through unexpanded, and the empty string still
    // counts as an argument and gives [].
    const auto result =
        runWith({printf}, printf,
                {QStringLiteral("[%s]"), QStringLiteral("a b"), QStringLiteral("$HOME"),
                 QStringLiteral("*"), QString(), QStringLiteral("'; echo x")});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, QStringLiteral("[a b][$HOME][*][]['; echo x]"));
}

TEST(SystemCommandRunner, CollectsLargeErrorOutputWrittenBeforeAnyOutput) {
    // Four mebibytes on standard error come before the first byte of output. A runner that read
    // standard output to its end first would leave the tool blocked on a full error pipe, and
    // neither would finish.
    const int size = 4 * 1024 * 1024;
    const auto result = runScript(QStringLiteral("/usr/bin/head -c %1 /dev/zero | "
                                                 "/usr/bin/tr '\\000' e >&2; echo done")
                                      .arg(size));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->output, QStringLiteral("done\n"));
    EXPECT_EQ(result->errorOutput, QString(size, u'e'));
}

TEST(SystemCommandRunner, ReplacesBytesThatAreNotUtf8) {
    // The octal escapes give the bytes 0xFF and 0xC0, which cannot occur in UTF-8. Each becomes
    // one U+FFFD, and the text around it stays.
    const auto result = runScript(QStringLiteral("printf 'a\\377b'; printf 'c\\300\\n' >&2"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (CommandResult{0, QStringLiteral("a\uFFFDb"), QStringLiteral("c\uFFFD\n")}));
}

TEST(SystemCommandRunner, ToolSeesAnEmptyEnvironment) {
    // Set in the test's own process, this variable would appear in env's output if the tool
    // inherited the environment.
    qputenv("NIMBREL_RUNNER_PROBE", "visible");
    const QString env = QStringLiteral("/usr/bin/env");
    const auto result = runWith({env}, env, {});
    qunsetenv("NIMBREL_RUNNER_PROBE");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (CommandResult{0, QString(), QString()}));
}

TEST(SystemCommandRunner, ToolThatCannotStartIsAnErrorNotAResult) {
    const QString directory = test::testDirectory();
    const QString missing = directory + QStringLiteral("/missing");
    const QString notExecutable = directory + QStringLiteral("/plain");
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    ASSERT_TRUE(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    // Each path is on the allow-list, so the failure comes from the start itself: no such file, a
    // script without execute permission, and a directory.
    for (const QString& tool : {missing, notExecutable, directory}) {
        const auto result = runWith({tool}, tool, {}, QByteArray("input"));
        ASSERT_FALSE(result.has_value()) << tool.toStdString();
        const auto* failed = std::get_if<CommandLaunchFailed>(&result.error());
        ASSERT_NE(failed, nullptr) << tool.toStdString();
        EXPECT_FALSE(failed->description.isEmpty());
        EXPECT_EQ(localizedDescription(result.error()), failed->description);
    }
}

TEST(SystemCommandRunner, ToolEndedBySignalIsAnErrorOfTheRunNamingTheSignal) {
    const struct {
        const char* signal;
        int number;
    } cases[] = {{"KILL", 9}, {"TERM", 15}, {"SEGV", 11}};
    for (const auto& c : cases) {
        // $$ is the shell's own process id, so the script ends itself by the signal. The text
        // written before that does not turn the error into a result.
        const auto result =
            runScript(QStringLiteral("echo before >&2; kill -%1 $$").arg(QLatin1String(c.signal)));
        ASSERT_FALSE(result.has_value()) << c.signal;
        EXPECT_EQ(result.error(), CommandRunError{CommandCrashed{c.number}}) << c.signal;
        EXPECT_EQ(localizedDescription(result.error()),
                  QStringLiteral("The tool was ended by signal %1.").arg(c.number));
    }
}

TEST(SystemCommandRunner, NonZeroExitComesBackInTheResult) {
    // 255 is the largest status an exit can report. Like 1 and 2 it is an ordinary result with
    // both outputs kept, so has_value alone does not mean success.
    for (const int status : {1, 2, 255}) {
        const auto result = runScript(
            QStringLiteral("echo partial; echo 'pfctl: syntax error' >&2; exit %1").arg(status));
        ASSERT_TRUE(result.has_value()) << status;
        EXPECT_EQ(*result, (CommandResult{status, QStringLiteral("partial\n"),
                                          QStringLiteral("pfctl: syntax error\n")}));
        EXPECT_FALSE(result->succeeded());
    }
}

TEST(SystemCommandRunner, SeveralRunsProceedAtOnce) {
    const QString cat = QStringLiteral("/bin/cat");
    SystemCommandRunner runner({cat});
    auto first = runner.run(cat, {}, QByteArray("first"));
    auto second = runner.run(cat, {}, QByteArray("second"));
    auto third = runner.run(cat, {}, std::nullopt);
    // QCoro tasks start when called, so the runs overlap on one runner. Awaiting them in reverse
    // shows that a result does not depend on an earlier one being collected.
    EXPECT_EQ(QCoro::waitFor(third)->output, QString());
    EXPECT_EQ(QCoro::waitFor(second)->output, QStringLiteral("second"));
    EXPECT_EQ(QCoro::waitFor(first)->output, QStringLiteral("first"));
}
