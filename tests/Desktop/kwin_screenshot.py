#!/usr/bin/env python3
"""A screenshot of KWin's screen for the desktop test, through KWin's screenshot interface, which
writes the pixels into a pipe and says their layout in its answer. A test's KWin answers every
client (KWIN_SCREENSHOT_NO_PERMISSION_CHECKS).

  kwin_screenshot.py <file.png> <x> <y> <w> <h>
      that area of the screen, without the pointer, as a PNG (through ImageMagick)
"""

import os
import subprocess
import sys

import dbus

SCREENSHOT = "org.kde.KWin.ScreenShot2"

# QImage formats KWin writes: 32 bits a pixel, in memory B, G, R, A (on a little-endian machine)
# for the ARGB32 ones, R, G, B, A for the RGBA8888 ones.
BGRA = {4, 5, 6}
RGBA = {16, 17, 18}


def read_all(descriptor):
    chunks = []
    while True:
        chunk = os.read(descriptor, 1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def capture(area):
    bus = dbus.SessionBus()
    shooter = dbus.Interface(bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"), SCREENSHOT)
    options = dbus.Dictionary({"include-cursor": False, "native-resolution": True}, signature="sv")
    reading, writing = os.pipe()
    x, y, w, h = area
    try:
        results = shooter.CaptureArea(dbus.Int32(x), dbus.Int32(y), dbus.UInt32(w), dbus.UInt32(h),
                                      options, dbus.types.UnixFd(writing))
    finally:
        os.close(writing)
    try:
        data = read_all(reading)
    finally:
        os.close(reading)
    return int(results["width"]), int(results["height"]), int(results["stride"]), int(results["format"]), data


def to_ppm(width, height, stride, image_format, data):
    if image_format in BGRA:
        order = (2, 1, 0)
    elif image_format in RGBA:
        order = (0, 1, 2)
    else:
        raise SystemExit(f"kwin_screenshot: KWin wrote pixels of an unknown format {image_format}")
    if len(data) < stride * height:
        raise SystemExit(f"kwin_screenshot: KWin wrote {len(data)} bytes of {stride * height}")
    pixels = bytearray(width * height * 3)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        for channel, source in enumerate(order):
            pixels[row * width * 3 + channel:(row + 1) * width * 3:3] = line[source::4]
    return f"P6 {width} {height} 255\n".encode() + bytes(pixels)


def main(arguments):
    if len(arguments) != 5:
        raise SystemExit(__doc__)
    area = [int(value) for value in arguments[1:]]
    ppm = to_ppm(*capture(area))
    subprocess.run(["convert", "ppm:-", arguments[0]], input=ppm, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
