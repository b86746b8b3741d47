#!/usr/bin/env python3
"""A real window under Xvfb, driven by xdotool: text and sprites shown, keys and clicks read back.

The script draws text in the three fonts and sprites of the three sets into a window; the window's
screenshot (taken with ImageMagick's `import`) must equal the main image pixel for pixel.  Then, with
the main image scaled by 2, xdotool types a, Shift+b, Left and Return and clicks the left button at
window pixel (10, 6) and the right one at (30, 40): GINKEY must read the five presses in order
(LSHIFT being a key of its own), GINMOUSE the two clicks in drawing coordinates, (5, 3) and (15, 20),
and GMOUSEPOS the last pointer position.  Last, keys and buttons held down and released again must
show in GKEYSTAT and GMOUSESTAT.  The script waits for events in bounded loops of 10 ms steps.  The
screenshot is kept in the directory named by QEL_SCREENSHOTS when it is set.

usage: xvfb_input.py <qel binary>      (exit 77 when Xvfb, xdotool or import are missing)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_window import read_ppm, run_on_xvfb  # noqa: E402

W, H = 320, 200
SCRIPT = """\
10 GSCREEN(G_DIRECT, {w}, {h}); GCLEAR(0x203040)
20 GPRINT(4, 4, 0, 0, "Fonts: 8 x 8 AaBbGg 0123 !?", G_FONT8X8); GPRINT(4, 16, 0, 0, "16 x 16 Qq", G_FONT16X16)
30 GPRINT(4, 36, 0, 0, "5 x 5: tiny text, ok?", G_FONT5X5); GPRINT(4, 44, 16, 16, "Big", G_FONT8X8, , , , -1)
40 LOOP I, 4; GCHAR(4 + I * 66, 64, 0, 0, I * 3, G_CHARA); LOOPEND I
50 LOOP I, 6; GCHAR(4 + I * 34, 132, 0, 0, I * 2, G_CHARA2); LOOPEND I; LOOP I, 3; GCHAR(4 + I * 34, 166, 0, 0, I, G_CHARA3); LOOPEND I
60 GFLUSH(G_SYNC); PRINT "shown"; INPUT L
70 LOOP Y, {h}; S = ""; LOOP X, {w}; S = S + SPRINTF("%06X", MAX(GGETPIXEL(X, Y), 0)); LOOPEND X; PRINT S; LOOPEND Y
80 GSETSCALE(2, 2, 1, 1); PRINT "ready"; INPUT L
90 K = ""; N = 0; FOR T = 0, T < 500 && N < 5, T++; C = GINKEY(); C == "": WAIT 1; C != "": K = K + "[" + C + "]", N++; NEXT
100 PRINT K; S = ""; N = 0; FOR T = 0, T < 500 && N < 2, T++; M = GINMOUSE(); B = M.0; B == "": WAIT 1
110 B != "": S = S + SPRINTF("[%s %d %d]", B, M.1, M.2), N++; NEXT; PRINT S; PRINT GMOUSEPOS()
120 PRINT "held"; INPUT L; FOR T = 0, T < 500 && GKEYSTAT("LEFT") + GMOUSESTAT("LEFT") < 2, T++; WAIT 1; NEXT
130 PRINT {{GKEYSTAT("a", "LEFT", "nosuch"), GMOUSESTAT("LEFT", "RIGHT")}}
140 PRINT "released"; INPUT L; FOR T = 0, T < 500 && GKEYSTAT("LEFT") + GMOUSESTAT("LEFT") > 0, T++; WAIT 1; NEXT
150 PRINT {{GKEYSTAT("a", "LEFT", "nosuch"), GMOUSESTAT("LEFT", "RIGHT")}}; GSCREEN(0)
"""
EXPECTED = ["[a][LSHIFT][b][LEFT][ENTER]", "[LEFT 5 3][RIGHT 15 20]", "(15,20)", "held",
            "((0,1,0),(1,0))", "released", "((0,0,0),(0,0))"]


def xdo(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True)


def send(p, line=""):
    p.stdin.write((line + "\n").encode())
    p.stdin.flush()


def run(qel, env, work, keep):
    script = os.path.join(work, "input.qel")
    with open(script, "w") as f:
        f.write(SCRIPT.format(w=W, h=H))
    p = subprocess.Popen([qel, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, cwd=work)
    try:
        line = p.stdout.readline().decode().strip()
        if line != "shown":
            print(f"the script said {line!r}: {p.stderr.read().decode()[-500:]}")
            return False
        window = ""
        for _ in range(50):
            r = subprocess.run(["xdotool", "search", "--name", "^QEL$"], env=env, capture_output=True, text=True)
            window = r.stdout.split()[-1] if r.stdout.split() else ""
            if window:
                break
            time.sleep(0.1)
        if not window:
            print("no window titled QEL appeared")
            return False
        time.sleep(0.3)
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env, capture_output=True).stdout
        if keep:
            subprocess.run(["convert", "ppm:-", os.path.join(keep, "text_and_sprites.png")], input=shot)
        send(p)
        rows = [p.stdout.readline().decode().strip() for _ in range(H)]
        image = [[int(rows[y][6 * x:6 * x + 6], 16) for x in range(W)] for y in range(H)]
        w, h, shown = read_ppm(shot)
        diff = [(x, y) for y in range(min(h, H)) for x in range(min(w, W)) if shown[y][x] != image[y][x]]
        ok = (w, h) == (W, H) and not diff
        if (w, h) != (W, H):
            print(f"the window is {w} x {h}, expected {W} x {H}")
        elif diff:
            x, y = diff[0]
            print(f"{len(diff)} pixels differ, first at ({x}, {y}): window {shown[y][x]:06X}, image {image[y][x]:06X}")
        else:
            print(f"text and sprites: {W * H} window pixels equal the image")
        if p.stdout.readline().decode().strip() != "ready":
            print("the script did not reach its input part")
            return False
        # Without a window manager the keyboard goes to the window under the pointer: keep it there.
        xdo(env, "mousemove", "--window", window, "5", "5")
        xdo(env, "windowfocus", "--sync", window)
        xdo(env, "key", "a", "shift+b", "Left", "Return")
        xdo(env, "mousemove", "--window", window, "10", "6", "click", "1")
        xdo(env, "mousemove", "--window", window, "30", "40", "click", "3")
        send(p)
        got = [p.stdout.readline().decode().rstrip() for _ in range(4)]
        xdo(env, "keydown", "Left", "mousedown", "1")
        send(p)
        got += [p.stdout.readline().decode().rstrip()]
        got += [p.stdout.readline().decode().rstrip()]
        xdo(env, "keyup", "Left", "mouseup", "1")
        send(p)
        out, err = p.communicate(timeout=60)
        got += out.decode().split("\n")[:1]
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    for want, have in zip(EXPECTED, got):
        print(f"{'ok' if want == have else 'DIFFERS'}: {have!r}" + ("" if want == have else f", expected {want!r}"))
    if got != EXPECTED or p.returncode != 0:
        print(f"status {p.returncode}: {err.decode()[-500:]}")
        return False
    return ok


def main():
    qel = os.path.realpath(sys.argv[1])
    return run_on_xvfb(lambda env, work, keep: 0 if run(qel, env, work, keep) else 1, 1000, 820)


if __name__ == "__main__":
    sys.exit(main())
