// Times a tray program from exec to its icon embedded in the system tray, then reads its resident
// memory once it has settled.
//
//   nimbrel_tray_startup_probe [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]
//
// Runs on an X display that has a tray host (such as trayer). Embedding is seen as the tray host
// reparenting one of the program's windows away from the root window, which the probe hears of
// through SubstructureNotify on the root. Prints one line: "startup_ms=<ms> rss_kb=<kB>", and
// exits non-zero when the icon did not appear within the time-out.
#include "ProbeArguments.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

std::optional<uint32_t> windowPid(xcb_connection_t* connection, xcb_window_t window,
                                  xcb_atom_t pidAtom) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int usage() {
    std::fprintf(stderr, "usage: nimbrel_tray_startup_probe [--settle-ms N] [--timeout-ms N] -- "
                         "PROGRAM [ARGS...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const auto arguments = nimbrel::bench::ProbeArguments::parse(argc, argv, 1500, 20000);
    if (!arguments)
        return usage();
    const int settleMs = arguments->settleMs;
    const int timeoutMs = arguments->timeoutMs;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "probe: cannot open the X display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    xcb_flush(connection);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(arguments->program[0], arguments->program);
        std::perror("probe: exec");
        _exit(127);
    }
    if (child < 0) {
        std::perror("probe: fork");
        return 2;
    }

    // Windows reparented before the program had set their pid: checked again as events come.
    std::vector<xcb_window_t> reparented;
    std::optional<Clock::time_point> embedded;
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!embedded && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
                const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (reparent->parent != root)
                    reparented.push_back(reparent->window);
            }
            std::free(event);
        }
        for (xcb_window_t window : reparented) {
            if (windowPid(connection, window, pidAtom) == static_cast<uint32_t>(child)) {
                embedded = Clock::now();
                break;
            }
        }
        if (embedded)
            break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "probe: the program ended before its icon appeared\n");
            return 1;
        }
        poll(&fd, 1, 5);
    }
    if (!embedded) {
        std::fprintf(stderr, "probe: no tray icon within %d ms\n", timeoutMs);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }

    usleep(static_cast<useconds_t>(settleMs) * 1000);
    const long rss = residentKilobytes(child);
    kill(child, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            break;
        usleep(10000);
        if (i == 299) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    xcb_disconnect(connection);

    const double ms = std::chrono::duration<double, std::milli>(*embedded - start).count();
    std::printf("startup_ms=%.1f rss_kb=%ld\n", ms, rss);
    return 0;
}
