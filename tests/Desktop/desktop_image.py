#!/usr/bin/env python3
"""What the desktop test reads from screenshots: where two screenshots differ, how well what
differs stands out from the bar behind it, and where a menu's rows are.

Reads PNG files through ImageMagick's `convert` (binary PPM), so that it needs nothing else.

  desktop_image.py changed <before> <after> <x> <y> <w> <h>
      the box (x y w h) of the pixels that differ inside the region, or "none"
  desktop_image.py contrast <image> <x> <y> <w> <h>
      the highest contrast ratio (WCAG) of a pixel of the region against the region's most
      common colour (its background), with one decimal
  desktop_image.py rows <image> <x> <y> <w> <h>
      the bands of the region that hold text or marks, one "top bottom" a line, top to bottom:
      rows of pixels that differ from the region's background, at least 4 rows high, so that a
      one- or two-pixel separator line is no band; rows at the region's top and bottom that are
      mostly not its background (a shadow, a bar) are left out
"""

import subprocess
import sys
from collections import Counter


class Image:
    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        fields = []
        position = 0
        # The header: "P6", width, height, maximum value, each after white space.
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            start = position
            while not data[position:position + 1].isspace():
                position += 1
            fields.append(data[start:position])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise SystemExit(f"desktop_image: {path} is no 8-bit RGB image")
        self.width = int(fields[1])
        self.height = int(fields[2])
        self.pixels = data[position + 1:]

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def region(self, x, y, w, h):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        return x0, y0, x1, y1


def luminance(colour):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4

    r, g, b = (channel(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def far(a, b, tolerance=24):
    return max(abs(p - q) for p, q in zip(a, b)) > tolerance


def background(image, x0, y0, x1, y1):
    return Counter(image.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)).most_common(1)[0][0]


def changed(before, after, x, y, w, h):
    a, b = Image(before), Image(after)
    x0, y0, x1, y1 = a.region(x, y, w, h)
    if (a.width, a.height) != (b.width, b.height):
        raise SystemExit("desktop_image: the screenshots differ in size")
    xs, ys = [], []
    for py in range(y0, y1):
        start = (py * a.width + x0) * 3
        end = (py * a.width + x1) * 3
        if a.pixels[start:end] == b.pixels[start:end]:
            continue
        row = [px for px in range(x0, x1) if a.pixel(px, py) != b.pixel(px, py)]
        xs += [row[0], row[-1]]
        ys.append(py)
    if not xs:
        return "none"
    return f"{min(xs)} {min(ys)} {max(xs) - min(xs) + 1} {max(ys) - min(ys) + 1}"


def highest_contrast(path, x, y, w, h):
    image = Image(path)
    x0, y0, x1, y1 = image.region(x, y, w, h)
    behind = background(image, x0, y0, x1, y1)
    best = max(contrast(image.pixel(px, py), behind) for py in range(y0, y1) for px in range(x0, x1))
    return f"{best:.1f}"


def rows(path, x, y, w, h):
    image = Image(path)
    x0, y0, x1, y1 = image.region(x, y, w, h)
    behind = background(image, x0, y0, x1, y1)
    # Rows at the top and bottom that are mostly not the background lie outside the menu (a
    # shadow, the bar it opens from).
    inside = [sum(not far(image.pixel(px, py), behind) for px in range(x0, x1)) * 2 >= x1 - x0
              for py in range(y0, y1)]
    if True in inside:
        first = inside.index(True)
        last = len(inside) - 1 - inside[::-1].index(True)
        y0, y1 = y0 + first, y0 + last + 1
    marked = [any(far(image.pixel(px, py), behind) for px in range(x0, x1)) for py in range(y0, y1)]
    bands = []
    top = None
    for offset, mark in enumerate(marked + [False]):
        if mark and top is None:
            top = offset
        elif not mark and top is not None:
            if offset - top >= 4:
                bands.append(f"{y0 + top} {y0 + offset - 1}")
            top = None
    return "\n".join(bands)


def main(arguments):
    commands = {"changed": (changed, 2), "contrast": (highest_contrast, 1), "rows": (rows, 1)}
    if not arguments or arguments[0] not in commands:
        raise SystemExit(__doc__)
    function, files = commands[arguments[0]]
    values = arguments[1:1 + files] + [int(v) for v in arguments[1 + files:]]
    if len(values) != files + 4:
        raise SystemExit(__doc__)
    result = function(*values)
    if result:
        print(result)


if __name__ == "__main__":
    main(sys.argv[1:])
