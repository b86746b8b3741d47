#!/usr/bin/env python3
"""Tests of the text screen on a real terminal.

usage: pty_test.py <qel binary> <test name>

The byte-level tests run the interpreter on a pseudo-terminal of their own (it becomes the process's
controlling terminal, so that ^C raises SIGINT) and compare the terminal mode (`stty -g`) before and
after a run, or type keys and read what the script prints.  The screen tests run the interpreter in a
detached tmux session and read back what the screen shows, characters and colours, with capture-pane.

Exit status: 0 passed, 1 failed, 77 skipped (tmux missing).
"""

import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "scripts")
SKIP = 77
TIMEOUT = 10.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def stty(fd):
    """The terminal mode of fd in the form `stty -g` prints it."""
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True, check=True).stdout.decode().strip()


class Terminal:
    """The interpreter running on a pseudo-terminal; everything it writes is collected."""

    def __init__(self, argv, env=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.before = stty(self.slave)
        self.output = b""
        self.lock = threading.Lock()
        self.stop = False
        environment = dict(os.environ)
        environment.setdefault("TERM", "xterm")
        environment.update(env or {})
        slave = self.slave

        def become_controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            # Signals that dump core must not leave core files among the scripts.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=environment,
                                     cwd=SCRIPTS, start_new_session=True,
                                     preexec_fn=become_controlling_terminal)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            with self.lock:
                self.output += data

    def text(self):
        with self.lock:
            return self.output

    def expect(self, needle, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.text():
                return
            time.sleep(0.01)
        raise Failure("timed out waiting for %r; output so far: %r" % (needle, self.text()))

    def send(self, data):
        os.write(self.master, data)

    def wait(self, timeout=TIMEOUT):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the interpreter did not end; output: %r" % self.text())
        self.settle()
        return status

    def settle(self, quiet=0.2, limit=3.0):
        """Waits until the reader has taken in everything the ended process wrote: the last bytes (the
        terminal's reset, written by a signal handler as the process dies) may still be in the pty."""
        deadline = time.time() + limit
        seen = -1
        while time.time() < deadline and len(self.text()) != seen:
            seen = len(self.text())
            time.sleep(quiet)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        time.sleep(0.1)
        self.stop = True
        self.reader.join()
        os.close(self.master)
        os.close(self.slave)

    def mode_restored(self):
        after = stty(self.slave)
        check(after == self.before, "terminal mode changed:\n before %s\n after  %s" % (self.before, after))


def last_shown_after_hidden(output, hide, show):
    """True when every hiding sequence is followed by a showing one later on."""
    last_hide = output.rfind(hide)
    return last_hide < 0 or output.rfind(show) > last_hide


# ---------------------------------------------------------------------------
# Byte-level tests on a pseudo-terminal.

def test_keys(qel):
    """Keys typed on the terminal reach INKEY: plain keys, escape sequences of the cursor pad, DEL as
    backspace, Enter as a line feed; keys are not echoed; the mode is given back."""
    t = Terminal([qel, "-q", "keys.qel"])
    try:
        t.expect(b"ready\r\n")
        start = len(t.text())
        typed = [(b"a", b"[a]"), (b"\x1b[A", b"[UP]"), (b"\x1bOD", b"[LEFT]"), (b"\x1b[6~", b"[PAGEDOWN]"),
                 (b"\x1b[1;2C", b"[RIGHT]"), (b"\x7f", b"[\x08]"), (b"\x1b[2~b", b"[b]"), (b"\r", b"[\r\n]"),
                 (b"\x1b[B", b"[DOWN]"), (b"q", b"[q]")]
        expected = b""
        for keys, shown in typed:
            t.send(keys)
            expected += shown
            t.expect(expected)
        check(t.wait() == 0, "exit status %s" % t.proc.returncode)
        check(t.text()[start:] == expected, "output %r, expected %r" % (t.text()[start:], expected))
        t.mode_restored()
    finally:
        t.close()


def restore_case(qel, mode, ending):
    t = Terminal([qel, "-q", "restore.qel", mode, ending])
    try:
        t.expect(b"ready\r\n")
        if ending in ("sigint", "sigterm"):
            # The script is reading keys now: the terminal is out of its normal mode.
            time.sleep(0.3)
            check(stty(t.slave) != t.before, "%s: the terminal mode did not change while keys were read" % mode)
        if ending == "sigint":
            t.send(b"\x03")
            t.expect(b"Break at: ")
        elif ending == "sigterm":
            t.proc.send_signal(signal.SIGTERM)
        status = t.wait()
        expected = {"end": 0, "error": 1, "exit": 5, "sigint": 1, "sigterm": -signal.SIGTERM}[ending]
        check(status == expected, "%s %s: exit status %s, expected %s" % (mode, ending, status, expected))
        t.mode_restored()
        out = t.text()
        if ending == "error":
            check(b"Division by zero: " in out, "no error message in %r" % out)
        if ending == "sigterm":
            return
        if mode == "curses":
            # xterm's cursor and alternate-screen sequences, as curses sends them.
            check(last_shown_after_hidden(out, b"\x1b[?25l", b"\x1b[?25h"), "cursor left hidden: %r" % out)
            check(last_shown_after_hidden(out, b"\x1b[?1049h", b"\x1b[?1049l"),
                  "alternate screen left on: %r" % out)
        else:
            check(b"\x1b[>5h" in out, "the screen did not hide the cursor: %r" % out)
            check(last_shown_after_hidden(out, b"\x1b[>5h", b"\x1b[>5l"), "cursor left hidden: %r" % out)
            check(out.endswith(b"\x1b[0m\x1b[39m\x1b[49m\x1b[>5l"), "attributes not reset at the end: %r" % out)
    finally:
        t.close()


def test_restore(qel, mode):
    for ending in ("end", "error", "exit", "sigint", "sigterm"):
        restore_case(qel, mode, ending)


# Every signal whose default action ends the process, SIGINT aside (it counts interrupts).  The crash
# signals may instead end in a sanitizer's report, whose exit status is its own.
FATAL_SIGNALS = [signal.SIGHUP, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
                 signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM,
                 signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
                 signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMAX]
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT}


def check_killed(status, sig, what):
    if sig in CRASH_SIGNALS:
        check(status != 0, "%s: the process survived %s" % (what, sig.name))
    else:
        check(status == -sig, "%s: exit status %s, expected death by %s" % (what, status, sig.name))


def signal_case(qel, mode, sig):
    """The terminal in key mode or curses when a signal ends the process: the mode is given back, and
    curses' alternate screen and hidden cursor are undone."""
    what = "%s %s" % (mode, sig.name)
    t = Terminal([qel, "-q", "restore.qel", mode, "wait"])
    try:
        t.expect(b"ready\r\n")
        time.sleep(0.3)
        check(stty(t.slave) != t.before, "%s: the terminal mode did not change while keys were read" % what)
        t.proc.send_signal(sig)
        check_killed(t.wait(), sig, what)
        t.mode_restored()
        out = t.text()
        if mode == "curses":
            check(last_shown_after_hidden(out, b"\x1b[?1049h", b"\x1b[?1049l"), "%s: alternate screen left on" % what)
            check(last_shown_after_hidden(out, b"\x1b[?25l", b"\x1b[?25h"), "%s: cursor left hidden" % what)
        else:
            # A sanitizer's report of a crash signal may follow the reset.
            check(last_shown_after_hidden(out, b"\x1b[>5h", b"\x1b[0m\x1b[39m\x1b[49m\x1b[>5l"),
                  "%s: attributes and cursor not reset" % what)
    except Failure as failure:
        raise Failure("%s (output %r)" % (failure, t.text()[-200:]))
    finally:
        t.close()


def test_signals(qel, mode):
    for sig in (FATAL_SIGNALS if mode == "escape" else [signal.SIGUSR1, signal.SIGALRM, signal.SIGHUP,
                                                          signal.SIGSEGV, signal.SIGABRT]):
        signal_case(qel, mode, sig)


def test_signal_prompt(qel):
    """A fatal signal while the line editor holds the terminal raw at the prompt."""
    for sig in (signal.SIGUSR1, signal.SIGHUP, signal.SIGTERM, signal.SIGSEGV):
        t = Terminal([qel])
        try:
            t.expect(b"qel> ")
            time.sleep(0.2)
            check(stty(t.slave) != t.before, "the prompt did not put the terminal in raw mode")
            t.proc.send_signal(sig)
            check_killed(t.wait(), sig, "prompt %s" % sig.name)
            t.mode_restored()
        finally:
            t.close()


def test_signal_pipe(qel):
    """A script reading keys, its output piped into head by a shell that does not restore the terminal
    itself: when head has gone, the next write ends the interpreter quietly, the terminal given back."""
    t = Terminal(["dash", "-c", "'%s' -q pipe.qel | head -2; echo \"status $?\"" % qel])
    try:
        t.expect(b"status ")
        check(t.wait() == 0, "the shell ended with %s" % t.proc.returncode)
        out = t.text()
        check(out.startswith(b"ready\r\nline\r\nstatus 0"), "output %r" % out)
        check(b"rror" not in out, "a message where none belongs: %r" % out)
        t.mode_restored()
    finally:
        t.close()


# ---------------------------------------------------------------------------
# Screen tests in tmux.

SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def parse_cells(line):
    """The cells of one captured line: (character, foreground, background, bold) per column, colours
    as 0..7 or None for the default."""
    cells = []
    fg = bg = None
    bold = False
    pos = 0
    while pos < len(line):
        m = SGR.match(line, pos)
        if m:
            codes = [int(c) if c else 0 for c in m.group(1).split(b";")]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg = bg = None
                    bold = False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif c == 39:
                    fg = None
                elif 40 <= c <= 47:
                    bg = c - 40
                elif c == 49:
                    bg = None
                elif 90 <= c <= 97:
                    fg = c - 90
                elif 100 <= c <= 107:
                    bg = c - 100
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    value = codes[i + 2] % 8 if codes[i + 2] < 16 else None
                    if c == 38:
                        fg = value
                    else:
                        bg = value
                    i += 2
                i += 1
            pos = m.end()
            continue
        if line[pos] == 0x1b:
            # Any other sequence (none expected) is skipped up to its final byte.
            end = pos + 2
            while end < len(line) and not 0x40 <= line[end] <= 0x7e:
                end += 1
            pos = end + 1
            continue
        cells.append((chr(line[pos]), fg, bg, bold))
        pos += 1
    return cells


class Tmux:
    def __init__(self, command):
        self.socket = "qelpty%d" % os.getpid()
        self.dir = tempfile.mkdtemp()
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "-s", "qel",
                 "sh -c '%s'" % command.replace("@DIR@", self.dir))

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, check=True).stdout

    def lines(self, colours=False):
        args = ["capture-pane", "-p", "-t", "qel"] + (["-e"] if colours else [])
        return self.run(*args).split(b"\n")

    def expect(self, needle, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in b"\n".join(self.lines()):
                return
            time.sleep(0.05)
        raise Failure("timed out waiting for %r; screen:\n%s" % (needle, b"\n".join(self.lines()).decode()))

    def keys(self, *keys):
        self.run("send-keys", "-t", "qel", *keys)

    def cursor_visible(self):
        return self.run("display-message", "-p", "-t", "qel", "#{cursor_flag}").strip() == b"1"

    def file(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read().strip()

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def test_screen(qel, mode):
    """The frame drawn by screen.qel: text at its places, colours and bold; the up key; the end."""
    if shutil.which("tmux") is None:
        return SKIP
    script = os.path.join(SCRIPTS, "screen.qel")
    argument = "curses" if mode == "curses" else "escape"
    tmux = Tmux("stty -g > @DIR@/before; %s -q %s %s; echo status=$?; stty -g > @DIR@/after; sleep 60"
                % (qel, script, argument))
    try:
        tmux.expect(b"press q")
        plain = [line.decode("latin-1") for line in tmux.lines()]
        check(plain[0].startswith("=" * 30), "row 0: %r" % plain[0])
        check(plain[2].startswith("  " + "#" * 11), "row 2: %r" % plain[2])
        check(plain[3].startswith("  # hello   #"), "row 3: %r" % plain[3])
        check(plain[4].startswith("  #         #"), "row 4: %r" % plain[4])
        check(plain[5].startswith("  " + "#" * 11), "row 5: %r" % plain[5])
        check(plain[7].startswith("press q"), "row 7: %r" % plain[7])

        rows = [parse_cells(line) for line in tmux.lines(colours=True)]
        red, green, yellow, blue = 1, 2, 3, 4
        check(all(rows[0][x][1] == red for x in range(30)), "row 0 not red: %r" % rows[0][:30])
        for x in range(2, 13):
            check(rows[2][x][:3] == ("#", green, blue), "cell (%d, 2): %r" % (x, rows[2][x]))
        check(rows[3][2][:3] == ("#", green, blue), "cell (2, 3): %r" % (rows[3][2],))
        for x in range(4, 9):
            check(rows[3][x][1] == yellow and rows[3][x][2] is None and rows[3][x][3],
                  "cell (%d, 3): %r" % (x, rows[3][x]))
        check(rows[3][3][1:] == (None, None, False), "cell (3, 3): %r" % (rows[3][3],))
        check(rows[7][0][1:] == (None, None, False), "cell (0, 7): %r" % (rows[7][0],))
        if mode == "curses":
            check(not tmux.cursor_visible(), "the cursor is visible on the curses screen")

        tmux.keys("Up")
        tmux.expect(b"up!")
        check(tmux.lines()[3].decode("latin-1").startswith("  # hello   #  up!"), "after Up: %r" % tmux.lines()[3])

        tmux.keys("q")
        tmux.expect(b"status=0")
        time.sleep(0.2)
        check(tmux.file("before") == tmux.file("after"),
              "terminal mode changed: %s -> %s" % (tmux.file("before"), tmux.file("after")))
        check(tmux.cursor_visible(), "the cursor stays hidden after the run")
    finally:
        tmux.close()
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    qel = os.path.abspath(sys.argv[1])
    name = sys.argv[2]
    tests = {
        "keys": lambda: test_keys(qel),
        "restore_escape": lambda: test_restore(qel, "escape"),
        "restore_curses": lambda: test_restore(qel, "curses"),
        "signals_escape": lambda: test_signals(qel, "escape"),
        "signals_curses": lambda: test_signals(qel, "curses"),
        "signal_prompt": lambda: test_signal_prompt(qel),
        "signal_pipe": lambda: test_signal_pipe(qel),
        "screen_escape": lambda: test_screen(qel, "escape"),
        "screen_curses": lambda: test_screen(qel, "curses"),
    }
    if name not in tests:
        print("unknown test %s; known: %s" % (name, " ".join(sorted(tests))))
        return 2
    try:
        result = tests[name]()
    except Failure as failure:
        print("FAILED %s: %s" % (name, failure))
        return 1
    if result == SKIP:
        print("SKIPPED %s: tmux is not installed" % name)
        return SKIP
    print("passed %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
