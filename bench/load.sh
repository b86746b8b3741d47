#!/usr/bin/env bash
# Times the loading of a long program: a generated script of numbered lines, appended in order, is
# read and stored without being run (-q -nr).  Prints the median wall and processor times and the
# processor time per line.
#
# usage: bench/load.sh [qel binary] [lines] [runs]      (defaults: build/qel, 100000 lines, 5 runs)
set -u
here=$(dirname "$0")
qel=$(realpath "${1:-$here/../build/qel}" 2>/dev/null)
lines=${2:-100000}
runs=${3:-5}
if [ ! -x "$qel" ]; then
    echo "no qel binary at ${1:-$here/../build/qel}; build it first (tools/setup.sh run)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each line holds two statements on the same few variables, so that parsing is part of the cost but
# the lookup of many distinct names is not.
awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "%d A = A + %d; B = A * 2\n", i, i }' \
    > "$work/program.qel"

# Wall time and processor time (user + system) of each run: on a shared machine the processor time is
# the steadier figure.
TIMEFORMAT='%R %U %S'
walls=()
cpus=()
for ((r = 0; r < runs; r++)); do
    read -r wall user sys < <({ time "$qel" -q -nr "$work/program.qel" >/dev/null 2>&1 </dev/null; } 2>&1)
    walls+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.3f", u + s}')")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.0f", a[int((NR+1)/2)] * 1000}'; }
wall=$(median "${walls[@]}")
cpu=$(median "${cpus[@]}")
per=$(awk -v t="$cpu" -v n="$lines" 'BEGIN {printf "%.2f", t * 1000 / n}')
echo "load of $lines lines: $wall ms wall, $cpu ms processor ($per us/line)"
