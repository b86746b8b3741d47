#!/usr/bin/env python3
"""An interactive session at the prompt, in a pseudo-terminal: type a program line, LIST it, fetch it
back for editing with EDIT and the up key, change it, run it, and end with ^D.  The exit status must be
0 and the terminal's modes must be as they were before the session.

usage: prompt_session.py <qel binary>
"""
import os
import pty
import select
import sys
import termios
import time

QEL = os.path.realpath(sys.argv[1])
TIMEOUT = 20.0


def read_until(fd, marker, seen):
    """Reads from the terminal until `marker` appears in what was read since `seen` bytes."""
    deadline = time.time() + TIMEOUT
    buffer = seen[0]
    start = len(buffer)
    while marker not in buffer[start:]:
        remaining = deadline - time.time()
        if remaining <= 0:
            raise TimeoutError(f"waiting for {marker!r}; the screen so far:\n{buffer!r}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            buffer += chunk
    seen[0] = buffer
    return buffer[start:]


def main():
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(QEL, [QEL])
    modes_before = termios.tcgetattr(fd)
    seen = [b""]
    failures = []

    def expect(marker, what):
        try:
            return read_until(fd, marker, seen)
        except TimeoutError as e:
            failures.append(f"{what}: {e}")
            return b""

    def send(keys):
        os.write(fd, keys)

    expect(b"qel> ", "first prompt")
    send(b"10 print 1+1\r")
    expect(b"qel> ", "prompt after the program line")
    send(b"LIST\r")
    listing = expect(b"qel> ", "prompt after LIST")
    if b"1 PRINT 1+1\r\n" not in listing:
        failures.append(f"LIST shows the line with its keyword in capitals: {listing!r}")
    # EDIT offers "1,<text>" through the history; the up key fetches it, and the edit replaces line 1.
    send(b"EDIT 1\r")
    expect(b"qel> ", "prompt after EDIT")
    send(b"\x1b[A")
    fetched = expect(b"1, PRINT 1+1", "the line offered by EDIT")
    send(b"\x05\x082\r")  # ^E to the end, backspace, then the new digit
    expect(b"qel> ", "prompt after the edited line")
    send(b"RUN\r")
    run = expect(b"qel> ", "prompt after RUN")
    if b"3\r\n" not in run:
        failures.append(f"RUN prints the edited line's result: {run!r}")
    send(b"\x04")  # ^D on an empty line ends the session
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        failures.append(f"exit status: {status}")
    modes_after = termios.tcgetattr(fd)
    if modes_after != modes_before:
        failures.append(f"terminal modes changed: {modes_before} -> {modes_after}")
    os.close(fd)
    for failure in failures:
        print(failure)
    if failures:
        print("--- the session:")
        print(seen[0].decode(errors="replace"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
