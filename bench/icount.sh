#!/usr/bin/env bash
# Counts the instructions qel and lua5.4 spend per unit of work in each benchmark, under
# callgrind, which is free of the timing noise of a shared machine.  Each script is run scaled
# down (valgrind is about fifty times slower than the processor), and an empty script is counted
# too, so that the figure per unit is the loop's own, without each interpreter's start-up.
#
# usage: bench/icount.sh [qel binary] [benchmark ...]     (default: build/qel, every benchmark)
set -u
here=$(realpath "$(dirname "$0")")
qel=$(realpath "${1:-$here/../build/qel}" 2>/dev/null)
shift $(($# > 0 ? 1 : 0))
if [ ! -x "$qel" ]; then
    echo "no qel binary at ${1:-$here/../build/qel}; build it first (tools/setup.sh run)" >&2
    exit 1
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
have_lua=0
command -v lua5.4 >/dev/null && have_lua=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of one command, as callgrind counts them.
icount() {
    local out="$work/cg.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/cg.err" </dev/null
    awk '/^summary:/ {print $2}' "$out"
}

# The units of work of the sieve to n: the outer loop's steps, the multiples crossed out and the
# counting loop's steps, as bench/run.sh counts them for n = 2,000,000 (6349190).
sieve_units() {
    awk -v n="$1" 'BEGIN {
        for (i = 2; i * i <= n; i++) {
            t++
            if (!(i in a)) for (j = i * i; j <= n; j += i) { a[j] = 1; t++ }
        }
        print t + n - 1
    }'
}

# name | units | sed program for the qel script | sed program for the lua peer
table=(
    "intloop|200000|s/20000000/200000/|s/19999999/199999/"
    "intloop_for|200000|s/20000000/200000/|s/19999999/199999/"
    "fib_label|8361|s/FIB(25)/FIB(18)/|s/fib(25)/fib(18)/"
    "fib_gosub|8361|s/{25}/{18}/|s/fib(25)/fib(18)/"
    "floatloop|20000|s/2000000/20000/|s/1999999/19999/"
    "sieve|$(sieve_units 200000)|s/2000000/200000/|s/2000000/200000/"
    "sieve_for|$(sieve_units 200000)|s/2000000/200000/|s/2000000/200000/"
    "strings|4000|s/K < 400/K < 4/|s/0, 399/0, 3/"
    "chars|4000|s/K < 400/K < 4/|s/0, 399/0, 3/"
)

: >"$work/empty.qel"
: >"$work/empty.lua"
qel_base=$(icount "$qel" "$work/empty.qel")
lua_base=0
[ $have_lua = 1 ] && lua_base=$(icount lua5.4 "$work/empty.lua")
echo "qel: $qel"
echo "start-up: qel $qel_base instructions, lua5.4 $lua_base"
printf '%-12s %8s %14s %14s %10s\n' benchmark units "qel instr/unit" "lua instr/unit" "qel/lua"
for row in "${table[@]}"; do
    IFS='|' read -r name units qsed lsed <<<"$row"
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    sed "$qsed" "$here/scripts/$name.qel" >"$work/$name.qel"
    q=$(icount "$qel" "$work/$name.qel")
    qper=$(awk -v c="$q" -v b="$qel_base" -v u="$units" 'BEGIN {printf "%.1f", (c - b) / u}')
    lper="-"
    ratio="-"
    if [ $have_lua = 1 ] && [ -f "$here/peers/$name.lua" ]; then
        sed "$lsed" "$here/peers/$name.lua" >"$work/$name.lua"
        l=$(icount lua5.4 "$work/$name.lua")
        lper=$(awk -v c="$l" -v b="$lua_base" -v u="$units" 'BEGIN {printf "%.1f", (c - b) / u}')
        ratio=$(awk -v a="$qper" -v b="$lper" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    fi
    printf '%-12s %8s %14s %14s %10s\n' "$name" "$units" "$qper" "$lper" "$ratio"
done
