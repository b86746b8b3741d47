#!/usr/bin/env python3
"""Checks the syntax-highlighting files under contrib/: they must be exactly what contrib/gen_syntax.py
writes from the interpreter's tables today, vim must load them and colour a sample script as meant,
and every nano rule must be a valid extended regular expression that colours the sample as meant.

usage: check_syntax.py <qel binary> <source directory>

Exit status 0 when all holds, 1 otherwise.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

SAMPLE = [
    '10 .TOP N, M: PRINT SIN(M_PI), "a;b" # 2',
    "20 pr. 1; # a comment",
    "30 X = 0x1F + 'c'; IF X: GT. TOP",
]
# (line, text, vim group, nano colour): the first character of `text` in that line is coloured so.
EXPECT = [
    (1, "10", "qelLineNumber", "brightblue"),
    (1, ".TOP", "qelLabel", "brightgreen"),
    (1, "PRINT", "qelStatement", "brightyellow"),
    (1, "SIN", "qelFunction", "cyan"),
    (1, "M_PI", "qelConstant", "magenta"),
    (1, '"a;b"', "qelString", "green"),
    (1, "# 2", "", None),
    (2, "pr.", "qelStatement", "brightyellow"),
    (2, "# a", "qelComment", "brightblack"),
    (3, "0x1F", "qelNumber", "brightmagenta"),
    (3, "'c'", "qelCharacter", "green"),
    (3, "IF", "qelStatement", "brightyellow"),
    (3, "GT.", "qelStatement", "brightyellow"),
]


def regenerated(qel, source):
    """Differences between the checked-in files and a fresh generation."""
    problems = []
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([sys.executable, os.path.join(source, "contrib", "gen_syntax.py"), qel, fresh],
                       check=True)
        for root, _, files in os.walk(fresh):
            for name in files:
                path = os.path.relpath(os.path.join(root, name), fresh)
                checked_in = os.path.join(source, "contrib", path)
                if not os.path.exists(checked_in) or not filecmp.cmp(os.path.join(fresh, path), checked_in,
                                                                      shallow=False):
                    problems.append(f"contrib/{path} differs from what gen_syntax.py writes now; run "
                                    f"contrib/gen_syntax.py <qel> contrib and check the difference")
    return problems


def vim_groups(source, work):
    """The vim syntax group at each expected place, or None when vim is missing."""
    vim = shutil.which("vim")
    if vim is None:
        return None
    script = os.path.join(work, "sample.qel")
    result = os.path.join(work, "groups")
    probes = []
    for line, text, _, _ in EXPECT:
        col = SAMPLE[line - 1].index(text) + 1
        probes.append(f'synIDattr(synID({line}, {col}, 1), "name")')
    subprocess.run([vim, "-N", "-u", "NONE", "-i", "NONE", "-es",
                    "--cmd", f"set rtp^={os.path.join(source, 'contrib', 'vim')}",
                    "--cmd", "filetype on", "--cmd", "syntax on", "-c", f"e {script}",
                    "-c", f"call writefile([&filetype] + map([{', '.join(probes)}], 'v:val'), '{result}')",
                    "-c", "qa!"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(result) as f:
        return f.read().split("\n")


def nano_rules(source):
    rules = []
    with open(os.path.join(source, "contrib", "nano", "qel.nanorc")) as f:
        for line in f:
            words = line.split(" ", 2)
            if words[0] in ("color", "icolor"):
                # Each rule holds one or more quoted expressions.
                rest = words[2].strip()
                exprs, i = [], 0
                while i < len(rest):
                    j = rest.index('"', i + 1)
                    while rest[j + 1:j + 2] not in ("", " "):
                        j = rest.index('"', j + 1)
                    exprs.append(rest[i + 1:j])
                    i = j + 2
                rules.append((words[0] == "icolor", words[1], exprs))
    return rules


def nano_matches(rules):
    """For every rule, in order, its colour and the matches of its expressions in the sample as
    (line, start, end); grep -E checks that each expression is valid."""
    painted = []
    for ignore_case, name, exprs in rules:
        spans = []
        for expr in exprs:
            p = subprocess.run(["grep", "-Enob"] + (["-i"] if ignore_case else []) + ["-e", expr],
                               input="\n".join(SAMPLE) + "\n", capture_output=True, text=True)
            if p.returncode == 2:
                raise SystemExit(f"nano rule is not a valid expression: {expr}")
            for hit in p.stdout.splitlines():
                line, offset, matched = hit.split(":", 2)
                # -b gives the offset in the whole input; make it one within the line.
                start = int(offset) - sum(len(l) + 1 for l in SAMPLE[:int(line) - 1])
                spans.append((int(line), start, start + len(matched)))
        painted.append((name, spans))
    return painted


def nano_colour(painted, line, col):
    """The colour nano gives a character: that of the last rule whose match covers it, as nano paints
    later rules over earlier ones."""
    colour = None
    for name, spans in painted:
        if any(l == line and start <= col < end for l, start, end in spans):
            colour = name
    return colour


def main():
    qel, source = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    problems = regenerated(qel, source)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "sample.qel"), "w") as f:
            f.write("\n".join(SAMPLE) + "\n")
        groups = vim_groups(source, work)
    if groups is None:
        print("vim is not installed: the vim file is not loaded")
    elif groups[0] != "qel":
        problems.append(f"vim does not detect a .qel file as qel (filetype {groups[0]!r})")
    painted = nano_matches(nano_rules(source))
    for i, (line, text, group, colour) in enumerate(EXPECT):
        where = f"line {line} at {text!r}"
        if groups is not None and groups[i + 1] != group:
            problems.append(f"vim colours {where} as {groups[i + 1]!r}, expected {group!r}")
        got = nano_colour(painted, line, SAMPLE[line - 1].index(text))
        if colour is not None and got != colour:
            problems.append(f"nano colours {where} {got}, expected {colour}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
