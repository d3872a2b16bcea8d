/*
 * Runs a program with posix_spawn, feeds it text through one pipe and collects its standard output
 * and error output through two more until both end; then it reaps the child and turns the wait
 * status into a result. The pipes belong to the call and close on each return. When the child
 * cannot be started, the reason goes into errorOutput and status stays -1.
 */
#include "tools/netshaper/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrel::netshaper {

namespace {

// Owns both ends of a pipe; -1 marks an end that is not open, so the destructor can follow any of
// the early closes.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int descriptors[2];
        // O_CLOEXEC drops these descriptors in the child at exec; it keeps just the copies that
        // dup2 puts on 0, 1 and 2.
        if (::pipe2(descriptors, O_CLOEXEC) != 0)
            return false;
        read = descriptors[0];
        write = descriptors[1];
        return true;
    }
    void closeRead() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

} // namespace

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& input) {
    ProcessResult result;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        result.errorOutput = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* environment[] = {nullptr};

    pid_t child = 0;
    // posix_spawn returns the error number instead of setting errno. It runs before SIGPIPE is
    // ignored, because an ignored signal would stay ignored in the new program.
    const int spawned =
        ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.errorOutput = "cannot run " + path + ": " + std::strerror(spawned);
        return result;
    }
    // Without these closes the reads below would never see the end of the output, as the parent
    // itself would still hold a write end.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();

    // A closed reading end must not kill us: the write fails with EPIPE instead.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    std::size_t written = 0;
    if (input.empty())
        in.closeWrite();
    while (out.read >= 0 || err.read >= 0) {
        pollfd descriptors[3];
        nfds_t count = 0;
        for (const int descriptor : {out.read, err.read}) {
            if (descriptor >= 0)
                descriptors[count++] = {descriptor, POLLIN, 0};
        }
        if (in.write >= 0)
            descriptors[count++] = {in.write, POLLOUT, 0};
        if (::poll(descriptors, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (descriptors[i].revents == 0)
                continue;
            const int descriptor = descriptors[i].fd;
            if (descriptor == in.write) {
                const ssize_t n =
                    ::write(descriptor, input.data() + written, input.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                // EPIPE ends the feeding but not the loop, since output may still arrive. Closing
                // after the last byte tells the child that its input is complete.
                if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
                    in.closeWrite();
                continue;
            }
            char buffer[16384];
            const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
            if (n > 0) {
                (descriptor == out.read ? result.output : result.errorOutput).append(buffer, n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (descriptor == out.read)
                    out.closeRead();
                else
                    err.closeRead();
            }
        }
    }
    // The child may have closed both outputs while still reading; this gives it the end of its
    // input before waitpid waits for it.
    in.closeWrite();
    ::sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    // A child killed by a signal has no exit status and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace nimbrel::netshaper
