#!/usr/bin/env python3
"""Measures how well the text of each control reads in a picture of the Quillmar window.

Usage: contrast.py PICTURE.png PICTURE.geometry

The geometry file is the one the view wrote when the picture was taken (the real-window test
keeps it beside each picture). For each control it prints the colour most of its pixels have
(the face), the colour that stands out most from it (the core of the text's glyphs) and their
contrast ratio as the web's accessibility guidelines define it, 1 to 21; text reads well from
4.5 on. Beside it, the contrast that most of the text's pixels (those at 1.1:1 or more from the
face) reach: the median, which falls where smoothing blends thin strokes into the face.
The lines of the track list in view are measured on their own too, selected or not. Needs ImageMagick.
"""
import subprocess
import sys
from collections import Counter

CONTROLS = [(1000, "Load Table of Content (button)"), (1001, "Extract (button)"), (1011, "Play (button)"),
            (1012, "drive box"), (1017, "target field"), (1004, "track list"), (1023, "message list"),
            (1018, "Target dir: (label)")]
TRACKS = 1004
TEXT_PIXEL = 1.1  # a pixel this far from the face is part of the text


def luminance(rgb):
    def channel(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def read_picture(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6 WIDTH HEIGHT MAXVAL, then one blank
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[at + 1:]


def read_geometry(path):
    window, controls, lines = None, {}, []
    for line in open(path, encoding="utf-8"):
        f = line.split(" ")
        if f[0] == "window" and window is None:
            window = tuple(int(v) for v in f[2:6])
        elif f[0] == "control":
            controls[int(f[1])] = tuple(int(v) for v in f[2:6])
        elif f[0] == "row" and int(f[1]) == TRACKS and f[4] == "1":
            lines.append((int(f[2]), f[3] == "1", tuple(int(v) for v in f[5:9])))
    return window, controls, lines


def measure(picture, window, rect, scale, inset):
    width, height, pixels = picture
    x0 = int((rect[0] - window[0]) * scale) + inset
    y0 = int((rect[1] - window[1]) * scale) + inset
    x1 = min(width, int((rect[0] - window[0] + rect[2]) * scale) - inset)
    y1 = min(height, int((rect[1] - window[1] + rect[3]) * scale) - inset)
    counts = Counter()
    for y in range(max(0, y0), y1):
        row = pixels[(y * width) * 3:(y * width + width) * 3]
        for x in range(max(0, x0), x1):
            counts[tuple(row[x * 3:x * 3 + 3])] += 1
    if not counts:
        return None
    face = counts.most_common(1)[0][0]
    # Glyph cores, not a stray pixel: colours that at least three pixels have.
    inks = [c for c, n in counts.items() if n >= 3] or list(counts)
    ink = max(inks, key=lambda c: contrast(c, face))
    text = sorted((contrast(c, face), n) for c, n in counts.items() if contrast(c, face) >= TEXT_PIXEL)
    half, median = sum(n for _, n in text) / 2, None
    for ratio, n in text:
        half -= n
        if half < 0:
            median = ratio
            break
    return face, ink, contrast(face, ink), median


def hexa(rgb):
    return "#%02x%02x%02x" % rgb


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    picture = read_picture(sys.argv[1])
    window, controls, lines = read_geometry(sys.argv[2])
    scale = picture[0] / window[2]
    inset = max(1, round(3 * scale))  # inside the frame and the focus ring
    print(f"{sys.argv[1]}: {picture[0]} x {picture[1]} pixels, {scale:g} x")
    print("| control | face | text | contrast | most of the text |")
    print("|---|---|---|---|---|")
    for id, name in CONTROLS:
        if id not in controls:
            continue
        m = measure(picture, window, controls[id], scale, inset)
        if m and m[2] >= 1.05:
            print(f"| {name} | {hexa(m[0])} | {hexa(m[1])} | {m[2]:.1f}:1 | {m[3]:.1f}:1 |")
        elif m:
            print(f"| {name} | {hexa(m[0])} | (no text) | | |")
    for line, selected, rect in lines:
        m = measure(picture, window, rect, scale, 0)
        if m:
            kind = "selected line" if selected else "line"
            print(f"| track list, {kind} {line + 1} | {hexa(m[0])} | {hexa(m[1])} | {m[2]:.1f}:1 | "
                  f"{m[3]:.1f}:1 |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
