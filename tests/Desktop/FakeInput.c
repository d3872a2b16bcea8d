// A pointer and a keyboard for tests on KWin: it moves and clicks the seat's pointer and presses
// keys through KWin's fake-input interface as told, one command a line on standard input, until
// that ends, with the commands of desktop-virtual-pointer and one more:
//
//   move <x> <y>          the pointer to that point of the screen (of <width>x<height>)
//   click <x> <y> [left|right]
//   keys <code>[+<code>...] [<seconds>]
//                         presses the keys (Linux input event codes, such as 29 for the left
//                         Control key) in that order, holds them for <seconds> (none: at once),
//                         and releases them in the reverse order
//
// and answers "ok" once the compositor has taken each command. KWin offers the interface only to
// clients it trusts; a test's KWin is told to skip that check (KWIN_WAYLAND_NO_PERMISSION_CHECKS),
// which it still does only for a client whose program it can look at: one of its own user.
//
//   desktop-fake-input <width> <height>

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

// The first version with absolute motion, and the first with keys.
enum { absoluteMotionVersion = 3, keyboardVersion = 4 };
enum { maxKeys = 8 };

struct globals {
    struct org_kde_kwin_fake_input* input;
    uint32_t version;
};

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    struct globals* globals = data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !globals->input) {
        globals->version = version < keyboardVersion ? version : keyboardVersion;
        globals->input =
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals->version);
    }
}

static void globalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemove};

// Reads "<code>[+<code>...]" into codes; the number of codes, or 0 when the text is no such list.
static int readKeys(const char* text, uint32_t* codes) {
    int count = 0;
    while (*text && count < maxKeys) {
        char* end = NULL;
        const unsigned long code = strtoul(text, &end, 10);
        if (end == text || code == 0 || code > KEY_MAX)
            return 0;
        codes[count++] = (uint32_t)code;
        if (*end == '\0')
            return count;
        if (*end != '+')
            return 0;
        text = end + 1;
    }
    return 0;
}

// Presses the keys in order, holds them, and releases them in the reverse order; false when the
// compositor went away.
static int pressKeys(struct wl_display* display, struct org_kde_kwin_fake_input* input,
                     const uint32_t* codes, int count, double seconds) {
    for (int i = 0; i < count; ++i) {
        org_kde_kwin_fake_input_keyboard_key(input, codes[i], WL_KEYBOARD_KEY_STATE_PRESSED);
        if (wl_display_roundtrip(display) < 0)
            return 0;
    }
    if (seconds > 0) {
        const struct timespec hold = {(time_t)seconds,
                                      (long)((seconds - (double)(time_t)seconds) * 1e9)};
        nanosleep(&hold, NULL);
    }
    for (int i = count - 1; i >= 0; --i) {
        org_kde_kwin_fake_input_keyboard_key(input, codes[i], WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(display) < 0)
            return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: desktop-fake-input <width> <height>\n", stderr);
        return 2;
    }
    const unsigned width = (unsigned)strtoul(argv[1], NULL, 10);
    const unsigned height = (unsigned)strtoul(argv[2], NULL, 10);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fputs("desktop-fake-input: no Wayland display\n", stderr);
        return 1;
    }
    struct globals globals = {0};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.input) {
        fputs("desktop-fake-input: the compositor offers no fake input\n", stderr);
        return 1;
    }
    if (globals.version < absoluteMotionVersion) {
        fputs("desktop-fake-input: the compositor's fake input has no absolute motion\n", stderr);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.input, "Nimbrel desktop test",
                                         "clicks the tray icon and its menu, and presses keys");
    if (wl_display_roundtrip(display) < 0) {
        fputs("desktop-fake-input: the compositor refused fake input\n", stderr);
        return 1;
    }
    puts("ready");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char command[16] = "";
        if (sscanf(line, "%15s", command) != 1) {
            fprintf(stderr, "desktop-fake-input: cannot read \"%s\"\n", line);
            return 1;
        }
        if (strcmp(command, "keys") == 0) {
            char keys[128] = "";
            double seconds = 0;
            uint32_t codes[maxKeys];
            const int fields = sscanf(line, "%*15s %127s %lf", keys, &seconds);
            const int count = fields >= 1 ? readKeys(keys, codes) : 0;
            if (count == 0 || seconds < 0 || seconds > 60) {
                fprintf(stderr, "desktop-fake-input: cannot read \"%s\"\n", line);
                return 1;
            }
            if (globals.version < keyboardVersion) {
                fputs("desktop-fake-input: the compositor's fake input has no keys\n", stderr);
                return 1;
            }
            if (!pressKeys(display, globals.input, codes, count, seconds)) {
                fputs("desktop-fake-input: the compositor went away\n", stderr);
                return 1;
            }
            puts("ok");
            fflush(stdout);
            continue;
        }
        char button[16] = "left";
        unsigned x = 0;
        unsigned y = 0;
        const int fields = sscanf(line, "%15s %u %u %15s", command, &x, &y, button);
        if (fields < 3 || x >= width || y >= height) {
            fprintf(stderr, "desktop-fake-input: cannot read \"%s\"\n", line);
            return 1;
        }
        org_kde_kwin_fake_input_pointer_motion_absolute(globals.input, wl_fixed_from_int((int)x),
                                                        wl_fixed_from_int((int)y));
        if (strcmp(command, "click") == 0) {
            const uint32_t code = strcmp(button, "right") == 0 ? BTN_RIGHT : BTN_LEFT;
            wl_display_roundtrip(display);
            org_kde_kwin_fake_input_button(globals.input, code, WL_POINTER_BUTTON_STATE_PRESSED);
            wl_display_roundtrip(display);
            org_kde_kwin_fake_input_button(globals.input, code, WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (strcmp(command, "move") != 0) {
            fprintf(stderr, "desktop-fake-input: no command \"%s\"\n", command);
            return 1;
        }
        if (wl_display_roundtrip(display) < 0) {
            fputs("desktop-fake-input: the compositor went away\n", stderr);
            return 1;
        }
        puts("ok");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
