#!/usr/bin/env python3
"""Fails when the manual misses something the interpreter has: a statement keyword without its
entry, a built function without its entry, a function missing from the index of all functions, or a
named constant missing from the constants page (or shown there with another value than it has).

usage: check_coverage.py <qel binary> <source directory>

The keyword, function and constant tables come from the interpreter's own listings (DUMP L_COMMAND,
L_FUNCTION, L_CONST).  Which functions are built comes from src/function.h: a row whose handler is
function_unsupported is not built yet and needs no entry, so the check tightens as functions land.
An entry is a heading whose text starts with the name in backticks, such as "### `LEFT(text, n)`".
"""
import glob
import os
import re
import subprocess
import sys

HEADING = re.compile(r"^#{2,4} +`([^` (]+)")
ROW = re.compile(r"^\s*X\((\w+),\s*(?:nullptr|\"\w+\"),\s*[^,]+,\s*(\w+)\)")
CONST_ROW = re.compile(r"^\|\s*`(\w+)`\s*\|\s*([^|]*?)\s*\|")


def listing(qel, flag):
    out = subprocess.run([qel, "-q", "-e", f"DUMP {flag}", "-"], capture_output=True, check=True,
                         text=True, env=dict(os.environ, SDL_VIDEODRIVER="dummy")).stdout
    return [line.split("\t") for line in out.splitlines()]


def constant_value(shown):
    """The value a constants-page cell shows, in the form of the listing's second column."""
    shown = shown.strip("`")
    if shown == "null string":
        return ""
    if shown.startswith('"') or shown.startswith("("):
        return shown
    if re.fullmatch(r"-?\d+\.\d+", shown):
        return f"{float(shown):f}(FLOAT)"
    try:
        n = int(shown, 0)
    except ValueError:
        return shown
    return f"{n}(0x{n & 0xFFFFFFFF:x})"


def main():
    qel, source = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    docs = os.path.join(source, "docs")
    headings = set()
    for page in glob.glob(os.path.join(docs, "**", "*.md"), recursive=True):
        with open(page, encoding="utf-8") as f:
            in_fence = False
            for line in f:
                if line.startswith("```"):
                    in_fence = not in_fence
                m = None if in_fence else HEADING.match(line)
                if m:
                    headings.add(m.group(1))
    problems = []

    keywords = [row[0] for row in listing(qel, "L_COMMAND")]
    for keyword in keywords:
        if keyword not in headings:
            problems.append(f"statement {keyword} has no entry (a heading starting with `{keyword} ...`)")

    handlers = {}
    with open(os.path.join(source, "src", "function.h")) as f:
        for line in f:
            m = ROW.match(line)
            if m:
                handlers[m.group(1)] = m.group(2)
    functions = [row[0] for row in listing(qel, "L_FUNCTION")]
    if sorted(functions) != sorted(handlers):
        problems.append("src/function.h and the function listing name different functions")
    with open(os.path.join(docs, "reference", "functions.md"), encoding="utf-8") as f:
        index = f.read()
    for name in functions:
        if handlers.get(name) != "function_unsupported" and name not in headings:
            problems.append(f"function {name} is built but has no entry (a heading starting with `{name}(`)")
        if f"`{name}`" not in index:
            problems.append(f"function {name} is missing from docs/reference/functions.md")

    shown = {}
    with open(os.path.join(docs, "reference", "constants.md"), encoding="utf-8") as f:
        for line in f:
            m = CONST_ROW.match(line)
            if m:
                shown[m.group(1)] = m.group(2)
    for row in listing(qel, "L_CONST"):
        name, value = row[0], row[1] if len(row) > 1 else ""
        if name not in shown:
            problems.append(f"constant {name} is missing from docs/reference/constants.md")
        elif constant_value(shown[name]) != value:
            problems.append(f"constant {name} is shown as {shown[name]}, but its value is {value}")

    for problem in problems:
        print(problem)
    print(f"{len(keywords)} statements, {len(functions)} functions "
          f"({sum(h != 'function_unsupported' for h in handlers.values())} built), {len(shown)} constants "
          f"checked: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
