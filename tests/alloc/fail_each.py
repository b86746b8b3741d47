#!/usr/bin/env python3
"""Allocation-failure injection: runs a script again and again with its N-th allocation failing
(QEL_FAIL_ALLOC=N), for N = 1, 2, 3, ... until N passes the number of allocations the run makes.
A script's `.env` file beside it (one NAME=value a line) sets its environment, as for golden scripts.

Every run must end without a crash or sanitizer report, with an exit status of 0 or 1, with nothing
on standard error, and without a leak found by the interpreter's own checks at exit.  A run whose
output differs from the normal run must show a message of the error table: the failure was reported,
not swallowed.

usage: fail_each.py <qel binary> <error table header> <script.qel>...
"""
import os
import re
import subprocess
import sys
import tempfile


def messages(header):
    """The message texts of the error table, up to their parameter."""
    text = open(header).read()
    return [m.split("%s")[0] for m in re.findall(r'X\(\w+, -\d+, "([^"]*)"\)', text)]


def run(qel, script, fail_at=None):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "exitcode=86:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87:print_stacktrace=1")
    # Settings of the script's own (`<script>.env`, one NAME=value a line), as the golden scripts have.
    settings = os.path.splitext(script)[0] + ".env"
    if os.path.exists(settings):
        for line in open(settings).read().splitlines():
            if "=" in line:
                name, value = line.split("=", 1)
                env[name] = value
    if fail_at is not None:
        env["QEL_FAIL_ALLOC"] = str(fail_at)
    with tempfile.TemporaryDirectory() as work:
        p = subprocess.run([qel, os.path.abspath(script)], cwd=work, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    return p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), p.returncode


def check(qel, script, table):
    normal_out, normal_err, normal_status = run(qel, script)
    problems = []
    if normal_err or normal_status not in (0, 1):
        return [f"{script}: the normal run fails (status {normal_status}): {normal_err}"]
    n = 1
    while True:
        out, err, status = run(qel, script, n)
        if "not reached" in err:
            break
        where = f"{script}, allocation {n}"
        if status not in (0, 1):
            problems.append(f"{where}: exit status {status}\n{err}")
        elif err:
            problems.append(f"{where}: standard error: {err}")
        if "not empty: (EXIT)" in out:
            problems.append(f"{where}: a leak at exit:\n{out}")
        if out != normal_out and not any(line.startswith(m) for line in out.splitlines() for m in table):
            problems.append(f"{where}: output differs without an error message:\n{out}")
        n += 1
    print(f"{script}: {n - 1} allocations tried")
    return problems


def main():
    qel, header, scripts = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    table = messages(header)
    problems = []
    for script in scripts:
        problems += check(qel, script, table)
    for p in problems[:20]:
        print(p)
    if len(problems) > 20:
        print(f"... and {len(problems) - 20} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
