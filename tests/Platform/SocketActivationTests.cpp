/*
 * Checks when a socket passed in by systemd-style activation is accepted. The decision is tested
 * on plain strings and a given process id, and the handling of the environment on the real
 * variables.
 */
#include "Platform/SocketActivation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace nimbrel {
namespace {

TEST(SocketActivationTests, SocketIsTakenOnlyWhenPassedToThisProcessAlone) {
    struct Case {
        const char* listenPid;
        const char* listenFds;
        std::optional<int> expected;
    };
    // Passed descriptors begin at 3, after the standard three. The numbers must be bare digits: a
    // trailing space, a sign or a letter rejects them, as does a value too large for 64 bits.
    const Case cases[] = {
        {"4242", "1", 3},
        {"4243", "1", std::nullopt}, // meant for another process, such as our parent
        {"", "1", std::nullopt},
        {"4242", "", std::nullopt},
        {"4242", "0", std::nullopt},
        {"4242", "2", std::nullopt}, // more sockets than the helper's one
        {"4242 ", "1", std::nullopt},
        {"+4242", "1", std::nullopt},
        {"4242", "1x", std::nullopt},
        {"4242", "-1", std::nullopt},
        {"99999999999999999999", "1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listenPid) + " / " + c.listenFds);
        EXPECT_EQ(SocketActivation::passedSocket(c.listenPid, c.listenFds, 4242), c.expected);
    }
}

TEST(SocketActivationTests, VariablesAreRemovedWhetherOrNotTheyAreForThisProcess) {
    ::setenv("LISTEN_PID", "1", 1); // not this process
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_FDNAMES", "helper", 1);
    // Variables left in place would be inherited by every child process started with this
    // environment.
    EXPECT_EQ(SocketActivation::takePassedSocket(), std::nullopt);
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
}

} // namespace
} // namespace nimbrel
