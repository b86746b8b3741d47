#!/usr/bin/env bash
# Runs one golden test: a .qel script beside its expected standard output (.out) and, where needed,
# its exit status (.status, default 0), command-line arguments (.args), standard input (.in),
# expected standard error (.err, default empty), environment settings (.env, one NAME=value a line)
# and fixture files (a .files/ folder).
#
# usage: run_golden.sh <qel binary> <script.qel> [--update] [--expect <base>]
#
# With --expect, the expectations are read from <base>.out, <base>.status, ... instead of beside the
# script (the examples keep theirs under tests/examples/).
#
# The script runs in a fresh temporary directory holding a copy of it and its fixtures, so that files
# it writes never touch the source tree.  In .args, @SCRIPT@ stands for the script's file name; without
# .args the interpreter is run with the script's name alone.
set -u
qel=$(realpath "$1")
script=$(realpath "$2")
shift 2
update=""
base=${script%.qel}
while [ $# -gt 0 ]; do
    case $1 in
    --update) update=--update ;;
    --expect) base=$(realpath -m "$2"); shift ;;
    esac
    shift
done
fixtures=${script%.qel}
name=$(basename "$script")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$script" "$work/$name"
if [ -d "$fixtures.files" ]; then
    cp -R "$fixtures.files/." "$work/"
fi

args=("$name")
if [ -f "$base.args" ]; then
    # One argument per line, so that arguments may hold blanks.
    args=()
    while IFS= read -r arg || [ -n "$arg" ]; do
        args+=("${arg//@SCRIPT@/$name}")
    done < "$base.args"
fi
input=/dev/null
[ -f "$base.in" ] && input="$base.in"
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")

if [ -f "$base.env" ]; then
    while IFS= read -r setting || [ -n "$setting" ]; do
        [ -n "$setting" ] && export "$setting"
    done < "$base.env"
fi

# Sanitizer reports must not be mistaken for an expected exit status.
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:exitcode=87:print_stacktrace=1}
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

(cd "$work" && timeout 120 "$qel" "${args[@]}" < "$input" > "$work/.stdout" 2> "$work/.stderr")
status=$?

if [ "$update" = "--update" ]; then
    cp "$work/.stdout" "$base.out"
    if [ "$status" != 0 ]; then echo "$status" > "$base.status"; else rm -f "$base.status"; fi
    if [ -s "$work/.stderr" ]; then cp "$work/.stderr" "$base.err"; else rm -f "$base.err"; fi
    echo "updated $base.out (status $status)"
    exit 0
fi

failed=0
if ! cmp -s "$base.out" "$work/.stdout"; then
    echo "--- standard output differs (expected, actual):"
    diff <(od -c "$base.out") <(od -c "$work/.stdout") | head -40
    failed=1
fi
if [ "$status" != "$expected_status" ]; then
    echo "--- exit status $status, expected $expected_status"
    failed=1
fi
expected_err=/dev/null
[ -f "$base.err" ] && expected_err="$base.err"
if ! cmp -s "$expected_err" "$work/.stderr"; then
    echo "--- standard error differs:"
    diff "$expected_err" "$work/.stderr" | head -40
    failed=1
fi
exit $failed
