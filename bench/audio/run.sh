#!/usr/bin/env bash
# Renders bench/audio/render.qel (one minute of a four-voice tune through units with envelopes and
# filters) into a WAV file and reports how many times faster than real time that was, on one core:
# the length of the music divided by the processor time (user + system) the interpreter used.  The
# median of several runs is reported; the machine's other load shows in wall time more than here.
#
# usage: bench/audio/run.sh [qel binary] [runs]      (defaults: build/qel, 5 runs)
set -u
here=$(cd "$(dirname "$0")" && pwd)
qel=$(realpath "${1:-$here/../../build/qel}" 2>/dev/null)
runs=${2:-5}
if [ ! -x "$qel" ]; then
    echo "no qel binary at ${1:-build/qel}; build it first (tools/setup.sh run)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/render.qel" "$work/"
cd "$work"

times=()
for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f "%U %S" -o cpu "$qel" render.qel > out 2>&1 || { cat out; exit 1; }
    times+=("$(awk '{printf "%.3f", $1 + $2}' cpu)")
done
cpu=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')

# The music's length from the WAV header: data bytes / (rate * channels * 2).
seconds=$(python3 -c '
import struct
h = open("bench.wav", "rb").read(44)
rate, channels = struct.unpack("<I", h[24:28])[0], struct.unpack("<H", h[22:24])[0]
print("%.3f" % (struct.unpack("<I", h[40:44])[0] / (rate * channels * 2)))')
echo "rendered ${seconds} s of music in ${cpu} s of processor time (median of $runs: ${times[*]})"
awk -v s="$seconds" -v c="$cpu" 'BEGIN {printf "%.0f times faster than real time (target: at least 200)\n", s / c}'
