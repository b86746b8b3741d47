#!/usr/bin/env bash
# Runs the graphics benchmark (build it with -DQEL_BENCH=ON: build/bench/graphics_bench) under SDL's
# dummy video driver and under Xvfb, then times the script boxes.qel headless.
#
# usage: bench/graphics/run.sh [build directory]      (default: build)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
bench=$build/bench/graphics_bench
if [ ! -x "$bench" ]; then
    echo "no $bench; configure with -DQEL_BENCH=ON and build first" >&2
    exit 1
fi
columns='BM_|Benchmark'
echo "== dummy video driver (no window is shown; updates still go through SDL)"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$bench" --benchmark_min_time=0.5 2>&1 | grep -E "$columns"
if command -v Xvfb >/dev/null; then
    echo "== Xvfb (a real X window)"
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    read -r -t 10 display <&"$fd"
    DISPLAY=:$display SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$bench" --benchmark_min_time=0.5 \
        --benchmark_filter='window|buffered' 2>&1 | grep -E "$columns"
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null
fi
echo "== boxes.qel: 2000 filled 640 x 480 boxes from a script, headless"
start=${EPOCHREALTIME/./}
SDL_VIDEODRIVER=dummy "$build/qel" "$here/boxes.qel" >/dev/null
end=${EPOCHREALTIME/./}
awk -v us=$((end - start)) 'BEGIN { printf "%.1f ms, %.1f M pixels/s\n", us / 1000, 2000 * 640 * 480 / us }'
