#!/usr/bin/env python3
"""Renders the man page as man(1) does and fails on any warning; checks that it names the version the
interpreter prints and every option of its help text.

usage: check_man.py <qel binary> <man page>
"""
import os
import re
import subprocess
import sys


def main():
    qel, page = os.path.realpath(sys.argv[1]), sys.argv[2]
    problems = []
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    p = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    if p.returncode != 0 or p.stderr:
        problems.append(f"man reports (status {p.returncode}):\n{p.stderr}")
    # The rendered text with hyphenation undone and formatting removed.
    text = re.sub(r".\x08", "", p.stdout).replace("\u2010\n", "").replace("\u2010", "-")
    version = subprocess.run([qel, "-v"], capture_output=True, text=True).stdout.strip()
    with open(page) as f:
        if f'"qel {version}"' not in f.readline():
            problems.append(f"the page's title line does not name version {version}")
    usage = subprocess.run([qel, "-h"], capture_output=True, text=True).stdout.splitlines()[0]
    for option in re.findall(r"-[a-z-]+", usage):
        if not re.search(r"(^|[\s,])" + re.escape(option) + r"(?=$|[\s,.;)|\]])", text):
            problems.append(f"option {option} of the help text is missing")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
