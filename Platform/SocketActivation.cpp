/*
 * Works out from two environment variables whether this process was handed exactly one socket, and
 * takes it over. The values are read and judged first, then the variables are removed whatever the
 * outcome, and only an accepted descriptor is looked at and changed.
 */
#include "Platform/SocketActivation.h"

#include <charconv>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace nimbrel::SocketActivation {

namespace {

std::optional<long long> decimal(const QByteArray& text) {
    long long value = 0;
    const char* end = text.constData() + text.size();
    // from_chars stops at the first character that is no digit, so "1x" leaves last short of end
    // and is refused.
    const auto [last, error] = std::from_chars(text.constData(), end, value);
    if (text.isEmpty() || error != std::errc() || last != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> passedSocket(const QByteArray& listenPid, const QByteArray& listenFds,
                                pid_t self) {
    const auto pid = decimal(listenPid);
    const auto count = decimal(listenFds);
    if (!pid || *pid != self || !count || *count != 1)
        return std::nullopt;
    return firstDescriptor;
}

std::optional<int> takePassedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    const auto descriptor =
        passedSocket(QByteArray(pid ? pid : ""), QByteArray(count ? count : ""), ::getpid());
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!descriptor)
        return std::nullopt;
    // F_GETFD fails on a descriptor that is not open, so reading the flags also tests that one was
    // passed.
    const int flags = ::fcntl(*descriptor, F_GETFD);
    if (flags < 0)
        return std::nullopt; // nothing open there after all
    ::fcntl(*descriptor, F_SETFD, flags | FD_CLOEXEC);
    return descriptor;
}

} // namespace nimbrel::SocketActivation
