#!/usr/bin/env python3
"""Runs the examples of one manual page against the interpreter, so that the manual cannot drift from
the program.

usage: run_docs.py <qel binary> <page.md> [--update]

A page shows examples in fenced blocks:

  ```qel            a script; the next block must be its exact output (```output), optionally with
                    an ```input block between them that becomes its standard input.  An info string
                    `output status=N` expects exit status N (default 0).  The script is the file
                    example.qel, run as `qel example.qel`; an info string `qel args="..."` gives the
                    whole argument list instead, split as a shell would (`args="-n example.qel one"`).
                    In an ```output block whose info string holds the word `escapes`, the two
                    characters \e stand for the escape character (27) that terminal control
                    sequences begin with.
  ```session        a conversation at the prompt: lines starting with "qel> " are what the user types,
                    every other line is what the interpreter answers.  The typed lines are fed to
                    `qel -nr --` and its output must equal the other lines (-nr: at the prompt
                    nothing runs the program again after the last line typed).

Blocks of any other kind (```text, ```sh, ...) are prose and are not run.  Each example runs in a
fresh temporary directory with the sandbox-free defaults of the golden tests.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")


def blocks(text):
    """Yields (kind, info, body, line number) for every fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        kind, info, start = m.group(1), m.group(2).strip(), i + 1
        i += 1
        body = []
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"line {start}: fenced block is not closed")
        i += 1
        yield kind, info, "".join(l + "\n" for l in body), start


def run(qel, script_text, stdin_text, args):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "exitcode=86:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87:print_stacktrace=1")
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    with tempfile.TemporaryDirectory() as work:
        if script_text is not None:
            with open(os.path.join(work, "example.qel"), "w") as f:
                f.write(script_text)
        p = subprocess.run([qel] + args, cwd=work, input=stdin_text.encode("latin-1"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
        return p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), p.returncode


def main():
    qel, page = os.path.realpath(sys.argv[1]), sys.argv[2]
    text = open(page, encoding="utf-8").read()
    found = list(blocks(text))
    failures = 0
    examples = 0
    i = 0
    while i < len(found):
        kind, info, body, line = found[i]
        i += 1
        if kind == "qel":
            stdin_text = ""
            if i < len(found) and found[i][0] == "input":
                stdin_text = found[i][2]
                i += 1
            if i >= len(found) or found[i][0] != "output":
                print(f"{page}:{line}: a qel example must be followed by its output block")
                failures += 1
                continue
            _, out_info, expected, _ = found[i]
            i += 1
            if "escapes" in out_info.split():
                expected = expected.replace("\\e", "\x1b")
            m = re.search(r"status=(\d+)", out_info)
            expected_status = int(m.group(1)) if m else 0
            m = re.search(r'args="([^"]*)"', info)
            args = shlex.split(m.group(1)) if m else ["example.qel"]
            out, err, status = run(qel, body, stdin_text, args)
        elif kind == "session":
            typed = "".join(l[5:] + "\n" for l in body.split("\n") if l.startswith("qel> "))
            expected = "".join(l + "\n" for l in body.split("\n")[:-1] if not l.startswith("qel> "))
            expected_status = None
            out, err, status = run(qel, None, typed, ["-nr", "--"])
        else:
            continue
        examples += 1
        problems = []
        if out != expected:
            problems.append("output differs:\n--- expected\n" + expected + "--- actual\n" + out)
        if expected_status is not None and status != expected_status:
            problems.append(f"exit status {status}, expected {expected_status}")
        if err:
            problems.append("standard error:\n" + err)
        if problems:
            failures += 1
            print(f"{page}:{line}: example fails")
            for problem in problems:
                print(problem)
    print(f"{page}: {examples} examples, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
