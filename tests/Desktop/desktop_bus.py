#!/usr/bin/env python3
"""What the desktop test asks of the session bus: the rows of the menu that our status item
exports, found as a StatusNotifierItem host finds them (through the watcher).

  desktop_bus.py rows
      the menu's top-level rows as a host shows them (visible rows only), one a line:
      "<kind> <enabled> <toggle type> <toggle state> <id> <label>", kind "separator" or "item"

Exits 1 when there is no item or no menu.
"""

import sys

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def item(bus):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                        dbus_interface="org.freedesktop.DBus.Properties")
    for entry in items:
        entry = str(entry)
        # Hosts list "<bus name><object path>" (GNOME's with an "@" between), or a bare bus
        # name for the default path.
        slash = entry.find("/")
        if slash < 0:
            return entry, "/StatusNotifierItem"
        return entry[:slash].rstrip("@"), entry[slash:]
    return None


def prop(bus, where, name):
    return bus.get_object(*where).Get(ITEM, name, dbus_interface="org.freedesktop.DBus.Properties")


def rows(bus, where):
    menu_path = str(prop(bus, where, "Menu"))
    menu = bus.get_object(where[0], menu_path)
    _, layout = menu.GetLayout(0, 1, dbus.Array([], signature="s"), dbus_interface=MENU)
    lines = []
    for child in layout[2]:
        identifier, properties = int(child[0]), child[1]
        if not bool(properties.get("visible", True)):
            continue
        kind = "separator" if str(properties.get("type", "standard")) == "separator" else "item"
        enabled = "enabled" if bool(properties.get("enabled", True)) else "disabled"
        toggle = str(properties.get("toggle-type", "")) or "-"
        state = str(int(properties.get("toggle-state", -1)))
        label = str(properties.get("label", "")).replace("\n", " ")
        lines.append(f"{kind} {enabled} {toggle} {state} {identifier} {label}")
    return lines


def main(arguments):
    if arguments != ["rows"]:
        raise SystemExit(__doc__)
    bus = dbus.SessionBus()
    try:
        where = item(bus)
    except dbus.DBusException:
        where = None
    if where is None:
        return 1
    try:
        print("\n".join(rows(bus, where)))
    except dbus.DBusException as error:
        print(f"desktop_bus: {error.get_dbus_message()}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
