// Times a tray program's part in a panel that starts after it: from the panel's watcher
// (org.kde.StatusNotifierWatcher) appearing on the session bus to the program's status item
// registering with it (RegisterStatusNotifierItem arriving at the watcher).
//
//   nimbrel_tray_registration_probe [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]
//
// Runs on a session bus where no watcher is (a private one). Starts the program and waits until
// its status item answers on the bus (its Id at /StatusNotifierItem), then lets it settle, so
// that what is timed is a running program meeting a panel, not its start-up. Then the probe
// itself becomes the watcher, with a host registered as a panel's watcher has: the time runs from
// just before it asks the bus for the watcher's name to the program's registration arriving.
// Prints one line, "registration_ms=<ms>", and exits non-zero when the program's item does not
// come or does not register within the time-out.
#include "ProbeArguments.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

struct Program {
    pid_t pid = 0;
    bool ended = false;
    // Its connection to the bus, once its item answers there.
    std::string connection;

    bool hasEnded() {
        if (!ended)
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
        return ended;
    }

    void stop() {
        if (hasEnded())
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (hasEnded())
                return;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ended = true;
    }
};

struct Watcher {
    Program* program = nullptr;
    std::optional<Clock::time_point> registered;
    std::string item;
};

// The bus's own questions, answered synchronously; an error (or a name that has gone) is no.
std::optional<uint32_t> connectionPid(sd_bus* bus, const char* name) {
    sd_bus_message* reply = nullptr;
    uint32_t pid = 0;
    const int result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                          nullptr, &reply, "s", name);
    const bool ok = result >= 0 && sd_bus_message_read(reply, "u", &pid) >= 0;
    sd_bus_message_unref(reply);
    return ok ? std::optional<uint32_t>(pid) : std::nullopt;
}

bool nameHasOwner(sd_bus* bus, const char* name) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int result =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name);
    const bool ok = result >= 0 && sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    return ok && owned;
}

// Whether a connection of the program answers for a status item (its Id is readable); notes the
// connection.
bool programItemAnswers(sd_bus* bus, Program& program) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") < 0)
        return false;
    bool answers = false;
    if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* name = nullptr;
        while (!answers && sd_bus_message_read(reply, "s", &name) > 0) {
            if (name[0] != ':' || connectionPid(bus, name) != static_cast<uint32_t>(program.pid))
                continue;
            char* id = nullptr;
            if (sd_bus_get_property_string(bus, name, "/StatusNotifierItem",
                                           "org.kde.StatusNotifierItem", "Id", nullptr, &id) >= 0) {
                answers = true;
                program.connection = name;
            }
            std::free(id);
        }
    }
    sd_bus_message_unref(reply);
    return answers;
}

int registerItem(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* watcher = static_cast<Watcher*>(userdata);
    const Clock::time_point arrived = Clock::now();
    const char* service = nullptr;
    if (sd_bus_message_read(call, "s", &service) < 0)
        service = "";
    // Only the program's registration counts; the first one is the one timed.
    const char* sender = sd_bus_message_get_sender(call);
    if (sender && sender == watcher->program->connection && !watcher->registered) {
        watcher->registered = arrived;
        watcher->item = service;
    }
    return sd_bus_reply_method_return(call, "");
}

int registerHost(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
    const auto* watcher = static_cast<const Watcher*>(userdata);
    if (watcher->registered)
        return sd_bus_message_append(reply, "as", 1, watcher->item.c_str());
    return sd_bus_message_append(reply, "as", 0);
}

int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    // A panel's watcher: its host (the panel itself) has registered.
    return sd_bus_message_append(reply, "b", 1);
}

int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable watcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", registeredItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ProtocolVersion", "i", protocolVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END,
};

int usage() {
    std::fprintf(stderr, "usage: nimbrel_tray_registration_probe [--settle-ms N] [--timeout-ms N] "
                         "-- PROGRAM [ARGS...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const auto arguments = nimbrel::bench::ProbeArguments::parse(argc, argv, 1500, 30000);
    if (!arguments)
        return usage();
    const int settleMs = arguments->settleMs;
    const int timeoutMs = arguments->timeoutMs;

    sd_bus* bus = nullptr;
    if (const int result = sd_bus_open_user(&bus); result < 0) {
        std::fprintf(stderr, "probe: cannot connect to the session bus: %s\n",
                     std::strerror(-result));
        return 2;
    }
    if (nameHasOwner(bus, watcherName)) {
        std::fprintf(stderr, "probe: a StatusNotifierWatcher is already on the bus\n");
        return 2;
    }

    Program program;
    program.pid = fork();
    if (program.pid == 0) {
        execvp(arguments->program[0], arguments->program);
        std::perror("probe: exec");
        _exit(127);
    }
    if (program.pid < 0) {
        std::perror("probe: fork");
        return 2;
    }
    Watcher watcher;
    watcher.program = &program;

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answers = false;
    while (!(answers = programItemAnswers(bus, program)) && Clock::now() < deadline) {
        if (program.hasEnded()) {
            std::fprintf(stderr, "probe: the program ended before its status item answered\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!answers) {
        std::fprintf(stderr, "probe: the program's status item does not answer within %d ms\n",
                     timeoutMs);
        program.stop();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    if (program.hasEnded()) {
        std::fprintf(stderr, "probe: the program ended before the watcher came\n");
        return 1;
    }

    sd_bus_slot* slot = nullptr;
    if (const int result =
            sd_bus_add_object_vtable(bus, &slot, watcherPath, watcherName, watcherVtable, &watcher);
        result < 0) {
        std::fprintf(stderr, "probe: cannot serve the watcher: %s\n", std::strerror(-result));
        program.stop();
        return 2;
    }
    const Clock::time_point appeared = Clock::now();
    if (const int result = sd_bus_request_name(bus, watcherName, 0); result < 0) {
        std::fprintf(stderr, "probe: cannot take the watcher's name: %s\n", std::strerror(-result));
        program.stop();
        return 2;
    }
    const Clock::time_point registrationDeadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!watcher.registered) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            std::fprintf(stderr, "probe: the bus failed: %s\n", std::strerror(-processed));
            break;
        }
        if (processed > 0)
            continue;
        const Clock::time_point now = Clock::now();
        if (now >= registrationDeadline || program.hasEnded())
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(registrationDeadline - now);
        sd_bus_wait(bus, static_cast<uint64_t>(std::min<int64_t>(left.count(), 100000)));
    }
    sd_bus_release_name(bus, watcherName);
    sd_bus_slot_unref(slot);
    program.stop();
    sd_bus_flush_close_unref(bus);
    if (!watcher.registered) {
        std::fprintf(stderr, "probe: the program's status item does not register within %d ms\n",
                     timeoutMs);
        return 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(*watcher.registered - appeared).count();
    std::printf("registration_ms=%.3f\n", ms);
    return 0;
}
