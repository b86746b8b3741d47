#!/usr/bin/env bash
# Prepares a fresh machine and builds qel.
#
#   tools/setup.sh run [script.qel [arguments...]]   build, then run the interpreter (the prompt
#                                                     when no script is named)
#   tools/setup.sh test                              build and run every test, then the whole suite
#                                                     again under AddressSanitizer and UBSan, the
#                                                     threaded tests under ThreadSanitizer, then
#                                                     short fuzzing runs
set -euo pipefail
cd "$(dirname "$0")/.."

# Xvfb, xdotool and ImageMagick show and drive a real graphics window in the tests; sox checks the
# sound files the interpreter writes; man-db renders the man page, dpkg-dev finds the Debian package's
# dependencies (with file), vim loads the syntax file, and dash is the shell that leaves the terminal
# as a dying program left it, for the signal tests.
packages=(cmake g++ make python3 dash libsdl2-dev libncurses-dev libgtest-dev libbenchmark-dev tmux
          xvfb xdotool imagemagick sox man-db dpkg-dev file vim)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build <dir> <cmake options...>
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
run)
    shift
    build build -DCMAKE_BUILD_TYPE=Release >/dev/null
    exec build/qel "$@"
    ;;
test)
    # The micro-benchmark is built too, so that it keeps compiling; bench/ explains how to run it.
    build build -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON
    (cd build && ctest --output-on-failure -j "$jobs")
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    # The tests labelled "threads" (graphics and audio, which run threads of their own) again under
    # ThreadSanitizer.
    build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQEL_TSAN=ON
    (cd build-tsan && ctest --output-on-failure -j "$jobs" -L threads)
    # A short fuzzing run of every target with a fixed seed, so that a regression in robustness shows
    # here too and every run tries the same inputs.
    FUZZ_SEED=1 fuzz/run.sh 45 1 fuzz_qel
    for source in fuzz/fuzz_*.cpp; do
        target=$(basename "$source" .cpp)
        [ "$target" = fuzz_qel ] || FUZZ_SEED=1 fuzz/run.sh 20 1 "$target"
    done
    echo "all tests passed (release, sanitizer and thread-sanitizer builds, fuzz smoke runs)"
    ;;
*)
    echo "usage: tools/setup.sh run [script.qel [arguments...]] | tools/setup.sh test" >&2
    exit 2
    ;;
esac
