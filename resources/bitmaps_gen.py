#!/usr/bin/env python3
# Draws the toolbar bitmaps and the icons and writes them as XPM data to bitmaps.cpp.
# Run from anywhere: python3 resources/bitmaps_gen.py [preview-dir]; commit the result.
import os
import struct
import subprocess
import sys
import zlib

PALETTE = {
    " ": "None",
    ".": "#000000",
    "w": "#FFFFFF",
    "g": "#C0C0C0",
    "d": "#808080",
    "r": "#D01010",
    "G": "#109A10",
    "b": "#1848C8",
    "c": "#A8D0F8",
    "y": "#F0D020",
    "o": "#9A6030",
    "k": "#404040",
    "l": "#40E040",
}


class Canvas:
    def __init__(self, size):
        self.n = size
        self.px = [[" "] * size for _ in range(size)]

    def dot(self, x, y, c):
        if 0 <= x < self.n and 0 <= y < self.n:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, fill, edge=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, fill)
        if edge:
            self.frame(x0, y0, x1, y1, edge)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.dot(x, y0, c)
            self.dot(x, y1, c)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, c)
            self.dot(x1, y, c)

    def line(self, x0, y0, x1, y1, c, w=1):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            for ox in range(w):
                for oy in range(w):
                    self.dot(x0 + ox, y0 + oy, c)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, fill, edge=None):
        # Centre may be a half pixel; a pixel belongs when its centre lies inside.
        for y in range(self.n):
            for x in range(self.n):
                d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if d <= r * r:
                    self.dot(x, y, fill)
                    if edge and d > (r - 1.1) ** 2:
                        self.dot(x, y, edge)

    def poly(self, pts, fill):
        for y in range(self.n):
            for x in range(self.n):
                if inside(pts, x + 0.5, y + 0.5):
                    self.dot(x, y, fill)


def inside(pts, x, y):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# ---- Shared motifs (24 x 24) ----------------------------------------------------------------


def page(cv, x0, y0, x1, y1, lines=True):
    cv.rect(x0, y0, x1, y1, "w", ".")
    # dog-ear at the top right
    for i in range(4):
        for j in range(4 - i):
            cv.dot(x1 - j, y0 + i, " ")
    cv.line(x1 - 4, y0, x1, y0 + 4, ".")
    cv.line(x1 - 4, y0, x1 - 4, y0 + 4, ".")
    cv.line(x1 - 4, y0 + 4, x1, y0 + 4, ".")
    if lines:
        for y in range(y0 + 6, y1 - 1, 3):
            cv.line(x0 + 2, y, x1 - 2, y, "d")
        cv.line(x0 + 2, y0 + 3, x1 - 6, y0 + 3, "d")


def clock(cv):
    cv.disc(10.5, 10.5, 9.5, "w", ".")
    for x, y in ((10, 2), (10, 18), (2, 10), (18, 10)):
        cv.dot(x, y, "k")
    cv.line(10, 10, 10, 4, ".")
    cv.line(10, 10, 14, 12, ".")
    cv.dot(10, 10, "r")


def play(cv, x, y):
    cv.poly([(x, y), (x + 10, y + 5), (x, y + 10)], "G")
    cv.line(x, y, x, y + 10, ".")
    cv.line(x, y, x + 10, y + 5, ".")
    cv.line(x, y + 10, x + 10, y + 5, ".")


def stop(cv, x, y):
    cv.rect(x, y, x + 8, y + 8, "r", "k")


def clipboard(cv):
    cv.rect(1, 3, 14, 22, "o", "k")
    cv.rect(3, 6, 12, 20, "w")
    cv.rect(5, 1, 10, 4, "g", "k")


def arrow_right(cv, x, y, c):
    cv.rect(x, y - 2, x + 4, y + 2, c)
    cv.poly([(x + 4.5, y - 5), (x + 9.5, y + 0.5), (x + 4.5, y + 6)], c)


def handset(cv, y, c):
    cv.rect(3, y, 20, y + 2, c)
    cv.rect(2, y + 1, 6, y + 5, c)
    cv.rect(17, y + 1, 21, y + 5, c)


# ---- Toolbar bitmaps ------------------------------------------------------------------------


def phonebook(cv):
    cv.rect(3, 1, 19, 22, "b", ".")
    cv.rect(19, 2, 21, 22, "w", ".")
    cv.line(5, 1, 5, 22, "k")
    # telephone on the cover
    cv.rect(8, 7, 17, 8, "w")
    cv.rect(8, 7, 9, 10, "w")
    cv.rect(16, 7, 17, 10, "w")
    cv.poly([(9.5, 10.5), (15.5, 10.5), (17.5, 17.5), (7.5, 17.5)], "w")
    cv.disc(12.5, 14, 1.6, "b")


def dial(cv):
    handset(cv, 2, ".")
    cv.poly([(6, 8), (18, 8), (22, 22), (2, 22)], "k")
    cv.disc(12, 15.5, 5.5, "w", ".")
    for x, y in ((12, 11), (15, 13), (15, 17), (12, 19), (9, 17), (9, 13)):
        cv.dot(x, y, "k")
    cv.dot(12, 15, "r")
    cv.dot(11, 15, "r")


def hangup(cv):
    handset(cv, 2, ".")
    cv.rect(9, 10, 14, 15, "r")
    cv.poly([(4.5, 15), (19.5, 15), (12, 22.5)], "r")


def browse(cv):
    page(cv, 1, 1, 15, 21)
    cv.disc(14.5, 13.5, 5.5, "c", ".")
    cv.disc(14.5, 13.5, 4.6, "c", ".")
    cv.dot(12, 11, "w")
    cv.dot(13, 11, "w")
    cv.dot(12, 12, "w")
    cv.line(18, 17, 22, 21, "o", 2)


def capture_clear(cv):
    page(cv, 2, 1, 17, 21)
    cv.line(8, 10, 20, 22, "r", 3)
    cv.line(20, 10, 8, 22, "r", 3)


def capture_print(cv):
    cv.rect(6, 2, 17, 9, "w", ".")
    cv.rect(1, 9, 22, 17, "g", ".")
    cv.line(2, 16, 21, 16, "d")
    cv.rect(19, 11, 20, 12, "l")
    cv.rect(5, 15, 18, 22, "w", ".")
    for y in (18, 20):
        cv.line(7, y, 16, y, "d")


def send(cv):
    clipboard(cv)
    for y in (9, 12, 15, 18):
        cv.line(5, y, 10, y, "d")
    arrow_right(cv, 13, 13, "b")


def send_no_cr(cv):
    # the lines run together into one line that leaves the board
    clipboard(cv)
    cv.line(5, 9, 10, 9, "d")
    cv.line(5, 12, 10, 12, "d")
    cv.rect(5, 15, 18, 16, "b")
    cv.poly([(17.5, 11), (23, 15.5), (17.5, 21)], "b")


def send_quoted(cv):
    clipboard(cv)
    for y in (9, 13, 17):
        cv.line(4, y - 1, 5, y, ".")
        cv.line(5, y, 4, y + 1, ".")
        cv.line(7, y, 11, y, "d")
    arrow_right(cv, 13, 13, "b")


def tray(cv):
    cv.rect(2, 17, 21, 22, "d", ".")
    cv.rect(4, 17, 19, 19, "k")


def download(cv):
    tray(cv)
    cv.rect(9, 1, 14, 9, "G", ".")
    cv.poly([(3.5, 9), (20.5, 9), (12, 17.5)], "G")
    cv.line(4, 9, 9, 9, ".")
    cv.line(14, 9, 19, 9, ".")
    cv.line(4, 9, 11, 16, ".")
    cv.line(19, 9, 12, 16, ".")
    cv.rect(10, 2, 13, 10, "G")


def upload(cv):
    tray(cv)
    cv.rect(9, 9, 14, 16, "b", ".")
    cv.poly([(3.5, 9.5), (20.5, 9.5), (12, 1)], "b")
    cv.line(4, 9, 9, 9, ".")
    cv.line(14, 9, 19, 9, ".")
    cv.line(4, 9, 11, 2, ".")
    cv.line(19, 9, 12, 2, ".")
    cv.rect(10, 8, 13, 15, "b")


def script_page(cv):
    cv.rect(2, 2, 15, 20, "y", ".")
    cv.rect(1, 1, 16, 3, "y", ".")
    cv.rect(1, 19, 16, 21, "y", ".")
    for y in (6, 9, 12):
        cv.line(4, y, 13, y, "k")
    cv.line(4, 15, 9, 15, "k")


def start_script(cv):
    script_page(cv)
    play(cv, 13, 12)


def stop_script(cv):
    script_page(cv)
    stop(cv, 14, 14)


def reset_timer(cv):
    clock(cv)
    cv.rect(13, 14, 14, 22, "b")
    cv.poly([(22.5, 13.5), (22.5, 22.5), (14.5, 18)], "b")


def stop_timer(cv):
    clock(cv)
    stop(cv, 14, 14)


def go_timer(cv):
    clock(cv)
    play(cv, 13, 12)


def exit_(cv):
    cv.rect(2, 1, 14, 22, "k", ".")
    cv.poly([(3, 2), (10, 4), (10, 23), (3, 22)], "o")
    cv.line(3, 2, 10, 4, ".")
    cv.line(10, 4, 10, 22, ".")
    cv.dot(8, 13, "y")
    cv.rect(13, 10, 17, 14, "r")
    cv.poly([(17, 6.5), (23, 12), (17, 17.5)], "r")


# ---- Icons (32 x 32) ------------------------------------------------------------------------


def program_icon(cv):
    cv.rect(1, 2, 30, 23, "g", ".")
    cv.rect(4, 5, 27, 20, ".")
    # a prompt and some received text
    cv.line(6, 8, 8, 10, "l")
    cv.line(8, 10, 6, 12, "l")
    cv.line(10, 12, 14, 12, "l")
    cv.line(6, 15, 20, 15, "l")
    cv.line(6, 18, 16, 18, "l")
    cv.rect(11, 24, 20, 26, "d", ".")
    cv.rect(6, 27, 25, 29, "g", ".")
    cv.rect(24, 21, 26, 21, "l")


def browse_icon(cv):
    cv.rect(2, 1, 21, 29, "w", ".")
    for y in range(5, 28, 3):
        cv.line(4, y, 19, y, "d")
    cv.disc(19.5, 17.5, 7.5, "c", ".")
    cv.disc(19.5, 17.5, 6.6, "c", ".")
    cv.line(24, 23, 29, 28, "o", 3)


BITMAPS = [
    (8140, "Phonebook", 24, phonebook),
    (8141, "Dial", 24, dial),
    (8149, "Hangup", 24, hangup),
    (8092, "Browse", 24, browse),
    (8018, "Capture Clear", 24, capture_clear),
    (8022, "Capture Print", 24, capture_print),
    (8131, "Send clipboard", 24, send),
    (8132, "Send (no CR's)", 24, send_no_cr),
    (8133, "Send quoted", 24, send_quoted),
    (8074, "Download", 24, download),
    (8077, "Upload", 24, upload),
    (8044, "Start Script", 24, start_script),
    (8047, "Stop Script", 24, stop_script),
    (8036, "Reset Timer", 24, reset_timer),
    (8038, "Stop Timer", 24, stop_timer),
    (8039, "Go Timer", 24, go_timer),
    (8013, "Exit", 24, exit_),
    (1000, "program icon", 32, program_icon),
    (1010, "browse window icon", 32, browse_icon),
]


def xpm_lines(cv):
    used = sorted({c for row in cv.px for c in row})
    out = ["%d %d %d 1" % (cv.n, cv.n, len(used))]
    out += ["%s c %s" % (c, PALETTE[c]) for c in used]
    out += ["".join(row) for row in cv.px]
    return out


def png(path, cv, scale):
    n = cv.n * scale
    raw = b""
    for y in range(n):
        raw += b"\0"
        for x in range(n):
            c = cv.px[y // scale][x // scale]
            hexc = PALETTE[c]
            if hexc == "None":
                raw += bytes((0xD4, 0xD0, 0xC8))
            else:
                raw += bytes(int(hexc[i:i + 2], 16) for i in (1, 3, 5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    preview = sys.argv[1] if len(sys.argv) > 1 else None
    src = [
        "// The toolbar bitmaps (24 x 24, keyed by command id) and the icons as XPM data.",
        "// Generated by bitmaps_gen.py, which draws them; edit the generator, not this file.",
        '#include "resources/bitmaps.h"',
        "",
        "namespace {",
        "",
    ]
    table = []
    for ident, title, size, draw in BITMAPS:
        cv = Canvas(size)
        draw(cv)
        lines = xpm_lines(cv)
        name = "kXpm%d" % ident
        src.append("// %s" % title)
        src.append("const char* const %s[] = {" % name)
        src += ['    "%s",' % l for l in lines]
        src.append("};")
        src.append("")
        table.append("    {%d, %s, %d}," % (ident, name, len(lines)))
        if preview:
            png(os.path.join(preview, "%d.png" % ident), cv, 8)
    src.append("const Bitmap kBitmaps[] = {")
    src += table
    src.append("};")
    src += [
        "",
        "}  // namespace",
        "",
        "std::span<const Bitmap> bitmaps() { return kBitmaps; }",
        "",
        "const char* const* bitmap_xpm(int id) {",
        "    for (const Bitmap& b : kBitmaps)",
        "        if (b.id == id) return b.xpm;",
        "    return nullptr;",
        "}",
        "",
    ]
    out = os.path.join(here, "bitmaps.cpp")
    with open(out, "w") as f:
        f.write("\n".join(src))
    # Keep the file as the formatter leaves it, so that a rerun changes only what was redrawn.
    try:
        subprocess.run(["clang-format", "-i", out], check=False)
    except OSError:
        pass


if __name__ == "__main__":
    main()
