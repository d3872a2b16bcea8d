/*
 * Follows dnctl's command line from words to effect: parseDnctlCommand() turns the arguments into
 * a typed command, and runDnctl() applies it to a PfsimState held in memory. The first test checks
 * the parsed values and their limits, the second what a sequence of commands leaves in the state.
 * No process is started and nothing is stored.
 */
#include "tools/pfsim/DnctlCommand.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel::pfsim {
namespace {

// Stands in for a shell's splitting but knows no quotes, so an argument can't contain a space.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

TEST(DnctlCommand, ReadsPipeSettings) {
    struct Case {
        const char* arguments;
        PipeSettings settings;
    };
    // Settings are listed as pipe number, bandwidth, delay, loss and queue size. Without "bw" the
    // bandwidth is nullopt, which is distinct from zero. The largest delay is 4294967295, the top
    // of an unsigned 32-bit number.
    const Case cases[] = {
        {"pipe 47100 config bw 1000000bit/s delay 100 plr 0.010000 queue 64Kbytes",
         {47100, 1000000, 100, 0.01, 64}},
        {"pipe 47101 config delay 0 plr 0.000000 queue 1024Kbytes",
         {47101, std::nullopt, 0, 0, 1024}},
        {"pipe 1 config bw 8000bit/s delay 4294967295 plr 1.000000 queue 245Kbytes",
         {1, 8000, 4294967295u, 1.0, 245}},
        {"pipe 65535 config delay 7 plr 0.333333 queue 64Kbytes",
         {65535, std::nullopt, 7, 0.333333, 64}},
        {"pipe 2 config delay 7 plr 1 queue 64Kbytes", {2, std::nullopt, 7, 1.0, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto command = parseDnctlCommand(words(c.arguments));
        ASSERT_TRUE(command.has_value()) << command.error().toStdString();
        EXPECT_EQ(*command, DnctlCommand(dnctl::ConfigurePipe{c.settings}));
    }
    // Both values lie just past a limit: a delay of 2^32 must not wrap to 0, and a loss may not
    // exceed 1.
    EXPECT_FALSE(parseDnctlCommand(words("pipe 2 config delay 4294967296 plr 0 queue 64Kbytes")));
    EXPECT_FALSE(parseDnctlCommand(words("pipe 2 config delay 0 plr 1.000001 queue 64Kbytes")));
}

TEST(DnctlCommand, ConfiguringAgainReplacesThePipeAndDeletingAMissingPipeFails) {
    PfsimState state;
    // Captures the state by reference, so successive calls build on one another. EXPECT is used
    // because a fatal ASSERT returns no value and would not compile in a lambda that returns one.
    const auto configure = [&](const char* arguments) {
        const auto command = parseDnctlCommand(words(arguments));
        EXPECT_TRUE(command.has_value());
        return runDnctl(*command, state);
    };
    EXPECT_EQ(configure("pipe 47101 config bw 8000bit/s delay 5 plr 0.5 queue 64Kbytes").status, 0);
    EXPECT_EQ(configure("pipe 47100 config delay 1 plr 0 queue 64Kbytes").status, 0);
    EXPECT_EQ(configure("pipe 47101 config delay 9 plr 0 queue 128Kbytes").status, 0);
    // Pipes are kept in order of number, though 47101 was configured first. Its second
    // configuration replaces the whole entry: the earlier 8000 bit/s is gone, not carried over.
    const std::vector<PipeSettings> expected{{47100, std::nullopt, 1, 0, 64},
                                             {47101, std::nullopt, 9, 0, 128}};
    EXPECT_EQ(state.pipes, expected);

    const ToolRun deleted = runDnctl(dnctl::DeletePipe{47100}, state);
    EXPECT_EQ(deleted.status, 0);
    EXPECT_TRUE(deleted.changedState);
    // A full copy, so the comparison below shows that the failed delete left every compared part
    // of the state alone.
    const PfsimState before = state;
    const ToolRun missing = runDnctl(dnctl::DeletePipe{47100}, state);
    EXPECT_NE(missing.status, 0);
    EXPECT_FALSE(missing.changedState);
    EXPECT_EQ(state, before);
}

} // namespace
} // namespace nimbrel::pfsim
