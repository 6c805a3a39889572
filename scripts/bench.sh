#!/bin/bash
# Builds the benchmarks (Release, in build-bench/) and runs the programs of
# bench/: all of them, or those named (scripts/bench.sh BusBenchmark ...).
# The ones that need a private network namespace report themselves skipped
# unless run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

names=("$@")
if [ "${#names[@]}" = 0 ]; then
    for source in bench/*Benchmark.cpp; do
        names+=("$(basename "$source" .cpp)")
    done
fi
targets=()
for name in "${names[@]}"; do
    if [ ! -e "bench/$name.cpp" ]; then
        echo "There is no benchmark bench/$name.cpp." >&2
        exit 2
    fi
    targets+=("bench_$name")
done

scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOVPILOT_BUILD_TESTS=OFF -DOVPILOT_BUILD_BENCH=ON
cmake --build build-bench --target "${targets[@]}" -j"$(nproc)"

status=0
for target in "${targets[@]}"; do
    echo "=== $target"
    build-bench/bench/"$target" || status=1
done
exit "$status"
