#!/usr/bin/env bash
# A user interrupt (SIGINT) during a run stops it before the next statement with "Break at:" and the
# statement's text; the program and variables stay, and CONTINUE resumes where the run stopped.
#
# usage: interrupt.sh <qel binary>
set -u
qel=$(realpath "$1")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/in"

# Commands come from standard input ("--"); the writer keeps the pipe open between steps.
"$qel" -nr -- < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
printf '5 I = 0\n10 .L:I++\n20 I < 2000000000: GOTO L\n30 PRINT "done", I\nRUN\n' >&3

# Let the run get under way (it would take minutes to end by itself), then interrupt it.
sleep 0.5
kill -INT "$pid"
sleep 0.5
# The run stopped; the prompt loop reads on.  Jump near the end and resume.
printf 'PRINT I > 0\nI = 1999999990\nCONTINUE\n' >&3
exec 3>&-
wait "$pid"
status=$?

failed=0
expect_line() {  # expect_line <line number> <pattern>
    if ! sed -n "${1}p" "$work/out" | grep -Eq "$2"; then
        echo "line $1 does not match '$2'"
        failed=1
    fi
}
expect_line 1 '^$'
expect_line 2 '^Break at: (\.L:I\+\+|I < 2000000000: GOTO L)$'
expect_line 3 '^1$'
expect_line 4 '^done$'
expect_line 5 '^2000000000$'
[ "$(wc -l < "$work/out")" -eq 5 ] || { echo "expected 5 lines of output"; failed=1; }
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; failed=1; }
if [ "$failed" -ne 0 ]; then
    echo "--- output:"
    cat -A "$work/out"
fi
exit "$failed"
