#!/usr/bin/env python3
"""BMP files exchanged with another program, ImageMagick's `convert`, in both directions.

Files convert writes in every variant the interpreter reads (1, 4 and 8 bits with a palette, 24 bits,
32 bits plain, 16 and 32 bits with masks in a long information header) are loaded by a script, and
every pixel must be what convert itself reads from the same file; two variants the interpreter does
not read (run-length encoding, the 12-byte header) must fail to load.  Then the interpreter saves
pictures of 2, 16, 200 and 1000 colours, and in the half and full colour layouts, and convert must
read every pixel the script had.  Sixteen-bit fields are compared through their 5 or 6 bits: convert
widens them by scaling, the interpreter by appending ones.

usage: bmp_tools.py <qel binary>      (exit 77 when convert is missing)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

W, H = 13, 7


def source_ppm(path):
    """A picture of many colours, smooth and sharp, that every variant can hold in some form."""
    data = bytearray()
    for y in range(H):
        for x in range(W):
            data += bytes(((x * 37 + y * 11) % 256, (y * 41 + 7) % 256, (x * y * 13 + 200) % 256))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + data)


def header(path):
    with open(path, "rb") as f:
        d = f.read(54)
    ihdr, = struct.unpack("<I", d[14:18])
    bits, compress = struct.unpack("<HI", d[28:34])
    return ihdr, bits, compress


def convert_pixels(path):
    """Pixels as convert reads them: rows of (r, g, b)."""
    out = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    fields = out.split(maxsplit=4)
    w, h = int(fields[1]), int(fields[2])
    raw = fields[4]
    return [[tuple(raw[3 * (y * w + x):3 * (y * w + x) + 3]) for x in range(w)] for y in range(h)]


def run_qel(qel, script, cwd):
    path = os.path.join(cwd, "script.qel")
    with open(path, "w") as f:
        f.write(script)
    r = subprocess.run([qel, path], capture_output=True, text=True, cwd=cwd,
                       env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    if r.returncode != 0:
        raise RuntimeError(f"qel ended with {r.returncode}: {r.stdout[-400:]}{r.stderr[-400:]}")
    return r.stdout


# The script prints an image as "name w h" and then rows of RRGGBB (transparent as ------).
DUMP = """
9000 .DUMP N, I:Z = GGETSIZE(I); PRINTF("%s %d %d\\n", N, Z.0, Z.1); LOOP Y, Z.1; S = ""
9010 LOOP X, Z.0; V = GGETPIXEL(X, Y, I); S = S + COND(V < 0, "------", SPRINTF("%06X", V)); LOOPEND X
9020 PRINT S; LOOPEND Y; RETURN
"""


def parse_dumps(text):
    images = {}
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        parts = lines[i].split()
        if len(parts) == 3 and parts[1].lstrip("-").isdigit():
            name, w, h = parts[0], int(parts[1]), int(parts[2])
            rows = []
            for row in lines[i + 1:i + 1 + h]:
                rows.append([None if row[6 * x:6 * x + 6] == "------" else int(row[6 * x:6 * x + 6], 16) for x in range(w)])
            images[name] = rows
            i += 1 + h
        else:
            i += 1
    return images


def field(component, bits):
    """The `bits`-bit level an 8-bit component stands for: its top bits as the interpreter writes and
    widens a field, so that a 5-bit level v read back as 8v + 7 is still v."""
    return component >> (8 - bits)


def level(component, bits):
    """The same level from convert's reading, which widens a field by scaling it to 0..255."""
    return (component * ((1 << bits) - 1) + 127) // 255


def compare(name, ours, theirs, fields=(8, 8, 8)):
    if len(ours) != len(theirs) or len(ours[0]) != len(theirs[0]):
        return f"{name}: {len(ours[0])} x {len(ours)} here, {len(theirs[0])} x {len(theirs)} for convert"
    for y, (a, b) in enumerate(zip(ours, theirs)):
        for x, (p, q) in enumerate(zip(a, b)):
            if p is None or any(field((p >> shift) & 255, bits) != level(c, bits)
                                for shift, bits, c in zip((16, 8, 0), fields, q)):
                shown = "transparent" if p is None else f"{p:06X}"
                return f"{name}: pixel ({x}, {y}) is {shown}, convert reads {q[0]:02X}{q[1]:02X}{q[2]:02X}"
    return None


# name, convert options, the header convert must write (information size, bits, compression), fields
READ_VARIANTS = [
    ("1bit", ["-monochrome"], "BMP3", (40, 1, 0), (8, 8, 8)),
    ("4bit", ["-colors", "16", "-compress", "none"], "BMP3", (40, 4, 0), (8, 8, 8)),
    ("8bit", ["-type", "palette", "-compress", "none"], "BMP3", (40, 8, 0), (8, 8, 8)),
    ("24bit", ["-type", "truecolor"], "BMP3", (40, 24, 0), (8, 8, 8)),
    ("32bit_plain", ["-alpha", "on", "-define", "bmp3:alpha=true"], "BMP3", (40, 32, 0), (8, 8, 8)),
    ("16bit_565", ["-define", "bmp:subtype=RGB565"], "BMP", (124, 16, 3), (5, 6, 5)),
    ("16bit_555", ["-define", "bmp:subtype=RGB555"], "BMP", (124, 16, 3), (5, 5, 5)),
    ("32bit_masks", ["-alpha", "on"], "BMP", (124, 32, 3), (8, 8, 8)),
]
REFUSED_VARIANTS = [
    ("rle8", ["-type", "palette", "-compress", "rle"], "BMP3"),
    ("os2", [], "BMP2"),
]

SAVE_SCRIPT = """
10 DIM C, 1000; LOOP I, 1000; C[I] = GCOLOR(I * 7 % 256, I * 13 % 256, I / 4); LOOPEND I
20 LOOP K, 4; N = K @ (2, 16, 200, 1000); I = GALLOCIMAGE(40, 25)
30 LOOP Y, 25; LOOP X, 40; GDOT(X, Y, C[(X * 3 + Y * 41) % N], , I); LOOPEND X; LOOPEND Y
40 F = SPRINTF("saved_%d.bmp", N); GSAVEIMAGE(F, I); GOSUB DUMP, {F, I}; LOOPEND K
50 GSAVEIMAGE("saved_half.bmp", I, 0, 0, 0, 0, G_HALFCOLOR); GSAVEIMAGE("saved_full.bmp", I, 0, 0, 0, 0, G_FULLCOLOR)
60 GDOT(0, 21, G_TRANSPARENT, , I); GSAVEIMAGE("saved_edge.bmp", I, -2, 20, 45, 9, G_FULLCOLOR)
70 J = GALLOCIMAGE(45, 9); GCOPY(2, 0, 40, 5, I, 0, 20, 40, 5, 0, J); GOSUB DUMP, {"saved_edge.bmp", J}
80 END
""" + DUMP
SAVED = [("saved_2.bmp", 1), ("saved_16.bmp", 4), ("saved_200.bmp", 8), ("saved_1000.bmp", 24),
         ("saved_half.bmp", 16), ("saved_full.bmp", 32), ("saved_edge.bmp", 32)]


def main():
    qel = os.path.realpath(sys.argv[1])
    if shutil.which("convert") is None:
        print("convert is missing")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "source.ppm")
        source_ppm(src)
        # convert's files, read here
        loads = ""
        for name, options, kind, want, _ in READ_VARIANTS:
            path = os.path.join(work, name + ".bmp")
            subprocess.run(["convert", src] + options + [f"{kind}:{path}"], check=True)
            if header(path) != want:
                failures.append(f"{name}: convert wrote (info, bits, compression) {header(path)}, not {want}")
            loads += f'R = GLOADIMAGE("{name}.bmp"); GOSUB DUMP, {{"{name}", R.0}}\n'
        for name, options, kind in REFUSED_VARIANTS:
            path = os.path.join(work, name + ".bmp")
            subprocess.run(["convert", src] + options + [f"{kind}:{path}"], check=True)
            loads += f'PRINT %{{"{name}", GLOADIMAGE("{name}.bmp")}}\n'
        program = "".join(f"{10 * (i + 1)} {line}\n" for i, line in enumerate(loads.splitlines()))
        out = run_qel(qel, program + "1000 END\n" + DUMP, work)
        images = parse_dumps(out)
        for name, _, _, _, fields in READ_VARIANTS:
            if name not in images:
                failures.append(f"{name}: the script did not load it")
                continue
            problem = compare(name, images[name], convert_pixels(os.path.join(work, name + ".bmp")), fields)
            print(f"read {name}: {problem or 'every pixel as convert reads it'}")
            if problem:
                failures.append(problem)
        for name, _, _ in REFUSED_VARIANTS:
            line = f"{name} (-1,0,0)"
            print(f"read {name}: {'refused' if line in out else 'NOT refused'}")
            if line not in out:
                failures.append(f"{name}: expected {line!r} in {out!r}")
        # the interpreter's files, read by convert
        images = parse_dumps(run_qel(qel, SAVE_SCRIPT, work))
        last = None
        for name, bits in SAVED:
            path = os.path.join(work, name)
            _, got_bits, _ = header(path)
            # The half and full layouts hold the last picture; transparent pixels are written black.
            ours = images.get(name, last)
            last = images.get(name, last)
            ours = [[0 if p is None else p for p in row] for row in ours]
            fields = (5, 5, 5) if bits == 16 else (8, 8, 8)
            problem = None if got_bits == bits else f"{name}: {got_bits} bits, expected {bits}"
            problem = problem or compare(name, ours, convert_pixels(path), fields)
            print(f"write {name}: {problem or f'{bits} bits, every pixel read back by convert'}")
            if problem:
                failures.append(problem)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
