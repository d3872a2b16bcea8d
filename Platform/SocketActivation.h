#pragma once

// Socket activation: a service manager (systemd) that starts a program for a socket it listens
// on passes that socket as descriptor 3 and says so in two environment variables, LISTEN_PID
// (the process the sockets are meant for) and LISTEN_FDS (how many descriptors, from 3 on).
// They are the one thing the helper reads from its environment: they say which socket it
// serves, never which path, program or peer.

#include <QByteArray>

#include <optional>

#include <sys/types.h>

namespace nimbrel::SocketActivation {

inline constexpr int firstDescriptor = 3;

// The one listening socket passed to process `self`, given the two variables' values: none
// unless LISTEN_PID is `self` and LISTEN_FDS is exactly 1 (both plain decimal numbers).
std::optional<int> passedSocket(const QByteArray& listenPid, const QByteArray& listenFds,
                                pid_t self);

// The socket passed to this process, if any. The variables are removed from the environment
// either way, so child processes never take them for their own, and the descriptor is no longer
// inherited by children.
std::optional<int> takePassedSocket();

} // namespace nimbrel::SocketActivation
