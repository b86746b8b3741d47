#!/usr/bin/env python3
"""Draws random dots, lines, boxes and circles with random scale, offset, dot and range settings on a
headless screen and compares every pixel with a plain transcription of the drawing rules below, which
steps through every point and cell without any clipping.  The interpreter clips to what can land in the
image, so this shows that clipping never changes a picture.

usage: reference.py <qel binary> [cases] [seed]
"""
import math
import os
import random
import subprocess
import sys
import tempfile

W, H = 40, 30
SIN = [int(math.floor(10000 * math.sin(i * math.pi / 2 / 64) + 0.5)) for i in range(65)]


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Image:
    def __init__(self, s):
        self.s = s  # settings: scale (mx, my, dx, dy), offset (ox, oy), dot (dx, dy, dw, dh), range (x, y, w, h, mx, my)
        self.pix = {}

    def tx(self, x, y):
        mx, my, dx, dy = self.s["scale"]
        if mx: x *= mx
        if my: y *= my
        if dx: x = tdiv(x, dx)
        if dy: y = tdiv(y, dy)
        return x + self.s["offset"][0], y + self.s["offset"][1]

    def sx(self, v, axis):
        mx, my, dx, dy = self.s["scale"]
        m, d = (mx, dx) if axis == 0 else (my, dy)
        if m: v *= m
        if d: v = tdiv(v, d)
        return v

    def cell(self, cx, cy, c):
        rx, ry, rw, rh, rmx, rmy = self.s["range"]
        mx = rmx or 1
        my = rmy or 1
        if rw:
            lim = rw + W - rx if rw < 0 else rw
            if cx > lim - 1: return False
        if rh:
            lim = rh + H - ry if rh < 0 else rh
            if cy > lim - 1: return False
        if rx:
            if cx < 0: return False
            cx = rx + cx * mx
        if ry:
            if cy < 0: return False
            cy = ry + cy * my
        xs = range(cx, cx + mx) if mx > 0 else range(cx + mx, cx)
        ys = range(cy, cy + my) if my > 0 else range(cy + my, cy)
        for py in ys:
            for px in xs:
                if 0 <= px < W and 0 <= py < H:
                    self.pix[(px, py)] = c
        return True

    def dot(self, x, y, c):
        if c < 0: return
        ox, oy, dw, dh = self.s["dot"]
        dw = dw or 1
        dh = dh or 1
        x += ox
        y += oy
        if dw < 0: x += dw; dw = -dw
        if dh < 0: y += dh; dh = -dh
        for i in range(dw):
            for j in range(dh):
                if not self.cell(x + i, y + j, c):
                    return

    def line(self, x0, y0, x1, y1, c):
        nx, ny = abs(x1 - x0), abs(y1 - y0)
        n = max(nx, ny)
        sx = 1 if x0 < x1 else -1
        sy = 1 if y0 < y1 else -1
        if n == 0:
            self.dot(x0, y0, c)
            return
        for d in range(n + 1):
            if nx > ny: self.dot(x0 + sx * d, y0 + sy * (d * ny // n), c)
            else: self.dot(x0 + sx * (d * nx // n), y0 + sy * d, c)

    def box(self, x0, y0, x1, y1, c, fill):
        x0, x1 = min(x0, x1), max(x0, x1)
        y0, y1 = min(y0, y1), max(y0, y1)
        if fill:
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    self.dot(x, y, c)
            return
        for x in range(x0, x1 + 1): self.dot(x, y0, c)
        if y0 < y1:
            for x in range(x0, x1 + 1): self.dot(x, y1, c)
        if y0 + 1 < y1:
            for y in range(y0 + 1, y1): self.dot(x0, y, c)
            if x0 < x1:
                for y in range(y0 + 1, y1): self.dot(x1, y, c)

    def circle(self, cx, cy, a, b, c, fill, even):
        a, b = abs(a), abs(b)
        if even:
            if a == 0 or b == 0: return
            a -= 1
            b -= 1
        s = 64 if a == 0 and b == 0 else 8 if a <= 8 and b <= 8 else 4 if a <= 16 and b <= 16 else 2 if a <= 64 and b <= 64 else 1
        pm, pdy = -1, -1
        for k in range(0, 64, s):
            X0, Y0 = a * SIN[64 - k] // 10000, b * SIN[k] // 10000
            X1, Y1 = a * SIN[64 - k - s] // 10000, b * SIN[k + s] // 10000
            nx, ny = abs(X1 - X0), abs(Y1 - Y0)
            n = max(nx, ny)
            for d in range(n + 1):
                if n == 0: m, dy = X0, Y0
                elif nx > ny: m, dy = X0 - d, Y0 + d * ny // n
                else: m, dy = X0 - d * nx // n, Y0 + d
                left, right, bottom, top = cx - m - even, cx + m, cy + dy, cy - dy - even
                if fill:
                    if dy != pdy:
                        self.line(left, bottom, right, bottom, c)
                        if dy > 0 or even: self.line(left, top, right, top, c)
                elif not (m == pm and dy == pdy):
                    self.dot(right, bottom, c)
                    if dy > 0 or even: self.dot(right, top, c)
                    if m > 0 or even:
                        self.dot(left, bottom, c)
                        if dy > 0 or even: self.dot(left, top, c)
                pm, pdy = m, dy


def coordinate(rng):
    return rng.choice([rng.randint(-10, 50), rng.randint(-10, 50), rng.randint(-3000, 3000),
                       rng.choice([-2000000000, 2000000000])])


def main():
    qel = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    script = [f"10 GSCREEN(G_DIRECT, {W}, {H})"]
    expected = []
    for i in range(cases):
        s = {"scale": (0, 0, 0, 0), "offset": (0, 0), "dot": (0, 0, 0, 0), "range": (0, 0, 0, 0, 0, 0)}
        if rng.random() < 0.4: s["scale"] = tuple(rng.choice([0, 1, 2, 3, -1]) for _ in range(4))
        if rng.random() < 0.4: s["offset"] = (rng.randint(-5, 5), rng.randint(-5, 5))
        if rng.random() < 0.5: s["dot"] = (rng.randint(-2, 2), rng.randint(-2, 2), rng.randint(-3, 3), rng.randint(-3, 3))
        if rng.random() < 0.5:
            s["range"] = (rng.choice([0, 0, 3, -2]), rng.choice([0, 0, 2, 5]), rng.choice([0, 0, 8, 20, -3]),
                          rng.choice([0, 0, 6, -4]), rng.choice([0, 1, 2, -2, 3]), rng.choice([0, 1, 2, -1]))
        if s["scale"][2] == 0 and s["scale"][0] == 0 and rng.random() < 0.5:
            pass
        img = Image(s)
        kind = rng.choice(["dot", "line", "box", "circle"])
        flags = rng.choice(["0", "G_FILL", "G_EVENPOS", "G_FILL+G_EVENPOS"])
        if kind == "dot":
            x, y = coordinate(rng), coordinate(rng)
            call = f"GDOT({x}, {y}, G_WHITE)"
            img.dot(*img.tx(x, y), 0xFFFFFF)
        elif kind in ("line", "box"):
            # Points far outside are clipped by the interpreter; the reference can only step through
            # short lines, so far points keep the other coordinate near the image.
            x0, y0 = rng.randint(-10, 50), rng.randint(-10, 40)
            x1, y1 = rng.randint(-20, 60), rng.randint(-20, 50)
            call = f"G{kind.upper()}({x0}, {y0}, {x1}, {y1}, G_WHITE, {flags})"
            a, b = img.tx(x0, y0), img.tx(x1, y1)
            if kind == "line": img.line(*a, *b, 0xFFFFFF)
            else: img.box(*a, *b, 0xFFFFFF, "FILL" in flags)
        else:
            x, y, rx, ry = rng.randint(-10, 50), rng.randint(-10, 40), rng.randint(0, 30), rng.randint(0, 30)
            call = f"GCIRCLE({x}, {y}, {rx}, {ry}, G_WHITE, {flags})"
            c = img.tx(x, y)
            img.circle(c[0], c[1], img.sx(rx, 0), img.sx(ry, 1), 0xFFFFFF, "FILL" in flags, "EVEN" in flags)
        sc, of, dt, rg = s["scale"], s["offset"], s["dot"], s["range"]
        n = 100 + 100 * i
        script += [f"{n} GCLEAR(); GSETSCALE{sc}; GSETOFFSET{of}", f"{n + 1} GSETDOTOFFSET{dt[:2]}; GSETDOTSIZE{dt[2:]}",
                   f"{n + 2} GSETRANGE{rg}", f"{n + 3} {call}",
                   f"{n + 4} GSETRANGE(); GSETDOTSIZE(); GSETDOTOFFSET(); GSETOFFSET(); GSETSCALE()",
                   f"{n + 5} GOSUB SHOW"]
        expected.append(("".join("#" if img.pix.get((x, y)) else "." for y in range(H) for x in range(W)), s, call))
    script.append(f"{100 + 100 * cases} END")
    script.append(f"{110 + 100 * cases} .SHOW:S = \"\"; LOOP Y, {H}; LOOP X, {W}; "
                  "S = S + COND(GGETPIXEL(X, Y) > 0, \"#\", \".\"); LOOPEND X; LOOPEND Y; PRINT S; RETURN")
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "reference.qel")
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        p = subprocess.run([qel, path], capture_output=True, text=True, env=env, timeout=300)
    got = p.stdout.split("\n")
    bad = 0
    for i, (e, s, call) in enumerate(expected):
        if i >= len(got) or got[i] != e:
            bad += 1
            if bad <= 5:
                print(f"case {i}: {call} with {s} differs")
                if i < len(got):
                    for y in range(H):
                        print(e[y * W:(y + 1) * W], got[i][y * W:(y + 1) * W])
    if p.returncode != 0:
        print("qel exit status", p.returncode, p.stderr[-2000:], p.stdout[-500:])
        bad += 1
    print(f"{cases - bad} passed, {bad} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
