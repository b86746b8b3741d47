#!/usr/bin/env bash
# A user interrupt (SIGINT) during a label called from a formula: inside the call only a fifth
# interrupt counts, so one interrupt stops the run at the first statement after the call returns, and
# five stop it inside the call.  Either way the run stops with "Break at:" and the statement's text.
#
# usage: interrupt_in_call.sh <qel binary>
set -u
qel=$(realpath "$1")
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

failed=0
# run_case <name> <interrupts> <program>: runs the program with commands from a pipe, interrupts it
# <interrupts> times once it is inside the call, then asks for a line of output and ends.
run_case() {
    mkfifo "$1.in"
    "$qel" -nr -- < "$1.in" > "$1.out" 2>&1 &
    pid=$!
    exec 3> "$1.in"
    printf '%s\nRUN\n' "$3" >&3
    for _ in $(seq 100); do grep -q inside "$1.out" && break; sleep 0.1; done
    sleep 0.3
    for _ in $(seq "$2"); do kill -INT "$pid"; sleep 0.05; done
    sleep 0.5
    printf 'PRINT "after", C > 0\n' >&3
    exec 3>&-
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$1: the interpreter did not end"
        failed=1
        kill -9 "$pid"
    fi
    wait "$pid" 2>/dev/null
    pid=""
}
expect() {  # expect <name> <line number> <pattern>
    if ! sed -n "${2}p" "$1.out" | grep -Eq "$3"; then
        echo "$1: line $2 does not match '$3'"
        failed=1
    fi
}

# One interrupt during a call that waits: inside the call it does not count, so the wait and the call
# run on to their end, and the run stops at the statement after the call (every later call returns at
# once).
run_case once 1 '10 C = 0; PRINT "inside"
20 .L:X = SLOW(1)
30 GOTO L
40 END
50 .SLOW N:C > 0: RETURN N
60 WAIT 150
70 C = 1
80 RETURN N'
expect once 2 '^$'
expect once 3 '^Break at: (GOTO L|\.L:X = SLOW\(1\))$'
expect once 4 '^after$'
expect once 5 '^1$'

# Five interrupts during a call that never returns: the run stops inside it, and the statement that
# called the label reports the call unfinished.
run_case five 5 '10 C = 0; PRINT "inside"
20 X = FOREVER(1)
30 END
40 .FOREVER N:C++
50 GOTO FOREVER'
expect five 2 '^$'
expect five 3 '^Break at: (\.FOREVER N:C\+\+|GOTO FOREVER)$'
expect five 4 '^Invalid command: X = FOREVER\(1\)$'
expect five 5 '^after$'
expect five 6 '^1$'

if [ "$failed" -ne 0 ]; then
    for f in once five; do echo "--- $f:"; cat -A "$f.out"; done
fi
exit "$failed"
