#!/usr/bin/env python3
"""A real window under Xvfb: a script draws a picture, the window must show it.

For each screen mode (surface or renderer, direct or buffered) the script draws, updates the window and
waits for a line on its standard input; meanwhile this harness finds the window titled "QEL", takes a
screenshot of it with ImageMagick's `import`, and then lets the script print every pixel of its main
image.  Every window pixel must equal the image's (transparent shows as black).  The screenshots are
kept in the directory named by QEL_SCREENSHOTS when it is set.

usage: xvfb_window.py <qel binary>      (exit 77 when Xvfb, xdotool or import are missing)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

W, H = 160, 120
PICTURE = """\
10 GSCREEN({flags}, {w}, {h})
20 GCLEAR(G_BLUE); GBOX(10, 10, 149, 109, G_WHITE); GCIRCLE(80, 60, 40, 30, G_YELLOW, G_FILL)
30 GLINE(0, 119, 159, 0, G_RED); GBOX(20, 80, 60, 100, 0x336699, G_FILL); GPAINT(15, 15, 0x00FF80)
40 LOOP I, 64; GDOT(90 + I, 100 + I % 8, GCOLOR(I * 4, 255 - I * 4, 128)); LOOPEND I
50 GDOT(1, 1, G_TRANSPARENT); GSCROLL(0, 0); GFLUSH(G_SYNC)
60 PRINT "ready"; INPUT L
70 LOOP Y, {h}; S = ""; LOOP X, {w}; S = S + SPRINTF("%06X", MAX(GGETPIXEL(X, Y), 0)); LOOPEND X; PRINT S; LOOPEND Y
80 GSCREEN(0)
"""
MODES = [("surface direct", "G_DIRECT"), ("surface buffered", "G_BUFFER"),
         ("renderer direct", "G_DIRECT + G_RENDERER"), ("renderer buffered", "G_BUFFER + G_RENDERER")]


def read_ppm(data):
    """Pixels of a binary PPM (P6, 8 bits) as a list of rows of 0xRRGGBB."""
    parts = []
    i = 0
    while len(parts) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            i = data.index(b"\n", i) + 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        parts.append(data[i:j])
        i = j
    i += 1
    w, h = int(parts[1]), int(parts[2])
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r, g, b = data[i], data[i + 1], data[i + 2]
            i += 3
            row.append(r << 16 | g << 8 | b)
        rows.append(row)
    return w, h, rows


def check_mode(qel, name, flags, env, work, keep):
    script = os.path.join(work, "window.qel")
    with open(script, "w") as f:
        f.write(PICTURE.format(flags=flags, w=W, h=H))
    p = subprocess.Popen([qel, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, cwd=work)
    try:
        line = p.stdout.readline().decode().strip()
        if line != "ready":
            print(f"{name}: the script said {line!r}: {p.stderr.read().decode()[-500:]}")
            return False
        window = ""
        last_error = ""
        for _ in range(50):
            r = subprocess.run(["xdotool", "search", "--name", "^QEL$"], env=env, capture_output=True, text=True)
            last_error = r.stderr
            window = r.stdout.split()[-1] if r.stdout.split() else ""
            if window:
                break
            time.sleep(0.1)
        if not window:
            print(f"{name}: no window titled QEL appeared ({last_error.strip()})")
            return False
        # The window is mapped and drawn once the script is waiting; a short pause lets the X server
        # finish compositing it.
        time.sleep(0.3)
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env, capture_output=True).stdout
        if keep:
            subprocess.run(["convert", "ppm:-", os.path.join(keep, name.replace(" ", "_") + ".png")], input=shot)
        out, err = p.communicate(b"\n", timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
    rows = out.decode().split("\n")
    if p.returncode != 0 or len(rows) < H:
        print(f"{name}: status {p.returncode}, {len(rows)} rows: {err.decode()[-500:]}")
        return False
    image = [[int(rows[y][6 * x:6 * x + 6], 16) for x in range(W)] for y in range(H)]
    w, h, shown = read_ppm(shot)
    if (w, h) != (W, H):
        print(f"{name}: window is {w} x {h}, expected {W} x {H}")
        return False
    diff = [(x, y) for y in range(H) for x in range(W) if shown[y][x] != image[y][x]]
    if diff:
        x, y = diff[0]
        print(f"{name}: {len(diff)} pixels differ, first at ({x}, {y}): window {shown[y][x]:06X}, "
              f"image {image[y][x]:06X}")
        return False
    print(f"{name}: {W * H} pixels equal")
    return True


def main():
    qel = os.path.realpath(sys.argv[1])

    def check_modes(env, work, keep):
        failed = 0
        for name, flags in MODES:
            failed += 0 if check_mode(qel, name, flags, env, work, keep) else 1
        print(f"{len(MODES) - failed} passed, {failed} failed")
        return 1 if failed else 0

    return run_on_xvfb(check_modes)


def run_on_xvfb(body, base=100, span=800):
    """The exit status of body(env, work, keep), run against an X server of its own in a scratch
    directory: env draws into that server, keep is where screenshots go when QEL_SCREENSHOTS names one.
    77 (skipped) when a tool is missing, 1 when no server starts."""
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing")
            return 77
    keep = os.environ.get("QEL_SCREENSHOTS")
    xvfb, display, log = start_xvfb(base, span)
    try:
        if xvfb is None:
            print("Xvfb did not start:", log[-1000:])
            return 1
        with tempfile.TemporaryDirectory() as work:
            return body(window_env(display), work, keep)
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()


def window_env(display):
    """The environment of an interpreter drawing into the Xvfb server on `display`."""
    env = dict(os.environ)
    env["DISPLAY"] = ":" + display
    env["SDL_VIDEODRIVER"] = "x11"
    # Xvfb has no graphics hardware: SDL's own software paths draw, rather than the Mesa software GL
    # driver, whose worker threads synchronise in ways the thread sanitizer cannot follow.
    env["SDL_FRAMEBUFFER_ACCELERATION"] = "0"
    env["SDL_RENDER_DRIVER"] = "software"
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    # The X client libraries that SDL loads and unloads again keep a few allocations that the leak
    # sanitizer can no longer attribute; the interpreter's own leak check still ends a run of a
    # sanitizer build with status 1 when the interpreter leaks.
    env["ASAN_OPTIONS"] = "exitcode=86:detect_leaks=0"
    return env


def start_xvfb(base=100, span=800):
    """An X server on a display no other test holds, once it answers.  Display numbers are tried from
    a point in base .. base + span that differs between processes (each window test has a range of its
    own), skipping those with a lock file; a server that does not answer within ten seconds (another
    one took the number first) is replaced by one on the next."""
    log = ""
    first = base + os.getpid() % span
    for n in range(first, first + 20):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        err = tempfile.TemporaryFile()
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=err)
        env = dict(os.environ, DISPLAY=f":{n}")
        for _ in range(100):
            if xvfb.poll() is not None:
                break
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0:
                return xvfb, str(n), log
            time.sleep(0.1)
        xvfb.terminate()
        xvfb.wait()
        err.seek(0)
        log += err.read().decode(errors="replace")
    return None, "", log


if __name__ == "__main__":
    sys.exit(main())
