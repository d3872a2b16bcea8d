#pragma once

// Test programs that run pfctl and dnctl, which change the kernel's packet filter and queueing
// disciplines, link NetworkNamespace.cpp: before main, the program moves into a network
// namespace of its own (when it runs as root) holding only a loopback device and a veth pair,
// testInterface() and its peer. So nothing a test does can reach this machine's own
// interfaces, qdiscs or firewall; ctest runs every test in a process, and so a namespace, of
// its own.

#include <QString>

#include <gtest/gtest.h>

namespace nimbrel::test {

// Whether this process is in a network namespace that it created for itself.
bool inOwnNetworkNamespace();
// The namespace's interface that tests condition; its veth peer is "nbtest1".
QString testInterface();
// What is left of ours in the namespace's kernel (our nftables table, queueing disciplines
// of ours or anyone's but the default, ifb devices); empty when nothing.
QString kernelLeftovers();

} // namespace nimbrel::test

// Skips the test (with the reason) unless it runs in a namespace of its own.
#define NIMBREL_REQUIRE_NETWORK_NAMESPACE()                                                        \
    do {                                                                                           \
        if (!::nimbrel::test::inOwnNetworkNamespace())                                             \
            GTEST_SKIP() << "needs root, to run pfctl and dnctl in a network namespace of its "    \
                            "own";                                                                 \
    } while (false)
