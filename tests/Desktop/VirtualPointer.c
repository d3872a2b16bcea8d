// A pointer for tests on a wlroots compositor: it adds a virtual pointer device to the seat and
// moves and clicks it as told, one command a line on standard input, until that ends:
//
//   move <x> <y>          the pointer to that point of the screen (of <width>x<height>)
//   click <x> <y> [left|right]
//
// and answers "ok" once the compositor has taken each command.
//
//   desktop-virtual-pointer <width> <height>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

// Filled in by the registry listener during the first round trip in main. A member still null
// after that was not announced by the compositor.
struct globals {
    struct wl_seat* seat;
    struct zwlr_virtual_pointer_manager_v1* manager;
};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    struct globals* globals = data;
    (void)version;
    // The first seat announced is kept. A later one falls through to the second comparison,
    // matches nothing and is ignored.
    if (strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager =
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void globalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

// Both entries are needed although removals are ignored: libwayland aborts when an event arrives
// for a null listener function.
static const struct wl_registry_listener registryListener = {global, globalRemove};

// Event timestamp in milliseconds, from a clock that does not jump when the wall time is set: 12 s
// and 345678901 ns give 12345. The cast lets it wrap after about 49 days.
static uint32_t now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (uint32_t)(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: desktop-virtual-pointer <width> <height>\n", stderr);
        return 2;
    }
    // Text that is not a number gives 0, and with a size of 0 the range check below refuses every
    // command.
    const unsigned width = (unsigned)strtoul(argv[1], NULL, 10);
    const unsigned height = (unsigned)strtoul(argv[2], NULL, 10);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fputs("desktop-virtual-pointer: no Wayland display\n", stderr);
        return 1;
    }
    struct globals globals = {0};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    // Blocks until the compositor has answered, by which time global has run for each object it
    // announced.
    wl_display_roundtrip(display);
    if (!globals.manager) {
        fputs("desktop-virtual-pointer: the compositor has no virtual pointers\n", stderr);
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    wl_display_roundtrip(display);
    puts("ready");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char command[16] = "";
        char button[16] = "left";
        unsigned x = 0;
        unsigned y = 0;
        // The width 15 leaves room for the terminator in 16 bytes. With three fields read, button
        // keeps its default "left".
        const int fields = sscanf(line, "%15s %u %u %15s", command, &x, &y, button);
        // Points count from 0, so with a width of 1280 the largest x accepted is 1279.
        if (fields < 3 || x >= width || y >= height) {
            fprintf(stderr, "desktop-virtual-pointer: cannot read \"%s\"\n", line);
            return 1;
        }
        // The compositor scales x/width and y/height to its output, so the size given at the start
        // sets the unit.
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        if (strcmp(command, "click") == 0) {
            const uint32_t code = strcmp(button, "right") == 0 ? BTN_RIGHT : BTN_LEFT;
            // The pointer has to be at the new point before the press, or the press could go to
            // what lay under the old one.
            wl_display_roundtrip(display);
            zwlr_virtual_pointer_v1_button(pointer, now(), code, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            wl_display_roundtrip(display);
            zwlr_virtual_pointer_v1_button(pointer, now(), code, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strcmp(command, "move") != 0) {
            fprintf(stderr, "desktop-virtual-pointer: no command \"%s\"\n", command);
            return 1;
        }
        if (wl_display_roundtrip(display) < 0) {
            fputs("desktop-virtual-pointer: the compositor went away\n", stderr);
            return 1;
        }
        puts("ok");
        // Output to a pipe is buffered in full, so without the flush a caller waiting for "ok"
        // would hang.
        fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
