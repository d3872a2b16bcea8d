#!/usr/bin/env python3
"""A pointer for tests on GNOME Shell, through mutter's remote-desktop interface: the same
commands as desktop-virtual-pointer, one a line on standard input, each answered "ok".

  move <x> <y>
  click <x> <y> [left|right]

Without a screen-cast stream mutter takes only relative motion, so each move first pushes the
pointer into the bottom left corner (the screen's edges stop it; the top bar, where passing over
another button would switch an open menu to it, is not there) and then moves it from there.

  gnome_pointer.py <width> <height>
"""

import sys

import dbus

BUTTONS = {"left": 0x110, "right": 0x111}  # BTN_LEFT, BTN_RIGHT of linux/input-event-codes.h


def main(arguments):
    if len(arguments) != 2:
        raise SystemExit(__doc__)
    bottom = int(arguments[1]) - 1
    bus = dbus.SessionBus()
    desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
    path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    print("ready", flush=True)
    for line in sys.stdin:
        fields = line.split()
        if len(fields) < 3 or fields[0] not in ("move", "click"):
            print(f"gnome_pointer: cannot read \"{line.strip()}\"", file=sys.stderr)
            return 1
        x, y = float(fields[1]), float(fields[2])
        session.NotifyPointerMotionRelative(-100000.0, 100000.0)
        session.NotifyPointerMotionRelative(x, y - bottom)
        if fields[0] == "click":
            button = BUTTONS[fields[3] if len(fields) > 3 else "left"]
            session.NotifyPointerButton(button, True)
            session.NotifyPointerButton(button, False)
        # A round trip: mutter has taken the events above when this returns.
        bus.get_object("org.gnome.Mutter.RemoteDesktop", path).Get(
            "org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
            dbus_interface="org.freedesktop.DBus.Properties")
        print("ok", flush=True)
    session.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
