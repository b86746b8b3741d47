#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it for a number of
# seconds on its seeds.  Findings (crash-*, leak-*, timeout-*, oom-*) are written to fuzz/findings/;
# the corpus grows in fuzz/corpus/<target>/ (not versioned).
#
# usage: fuzz/run.sh [seconds] [jobs] [target]   (defaults: 60 seconds, 1 job, fuzz_qel)
#
# The seeds of fuzz_qel are the golden tests and the examples; every other target takes the files of
# fuzz/seeds/<target>/.  FUZZ_SEED fixes the fuzzer's random seed, so that a short run tries the same
# inputs each time (the test command's smoke run); without it every run explores anew.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
target=${3:-fuzz_qel}

for package in clang libclang-rt-14-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "$package"; }
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_FUZZ=ON -DQEL_SANITIZE=ON \
    -DQEL_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "$target" >/dev/null

mkdir -p "fuzz/corpus/$target" fuzz/findings
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
if [ "$target" = fuzz_qel ]; then
    find tests/golden examples -name '*.qel' -not -path '*.files/*' -exec cp {} "$seeds/" \;
elif [ -d "fuzz/seeds/$target" ]; then
    cp -R "fuzz/seeds/$target/." "$seeds/"
fi

# Several jobs write their logs (fuzz-N.log) in the current directory: fuzz/findings/.
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
[ -n "${FUZZ_SEED:-}" ] && parallel+=(-seed="$FUZZ_SEED")
root=$(pwd)
cd fuzz/findings
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
"$root/build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    "${parallel[@]}" -artifact_prefix="$root/fuzz/findings/" -print_final_stats=1 \
    "$root/fuzz/corpus/$target" "$seeds" </dev/null
