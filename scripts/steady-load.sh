#!/bin/bash
# The service under steady inputs and CPU load (bench/SteadyInputsBenchmark.cpp):
# builds the Release benchmark in build-bench/ and runs RUNS runs (10 unless
# given) of 60 s with twice as many busy threads as CPUs, half of them in the
# service's session. Prints each run and the verdict over all runs; status 1
# when a run had a gap over 20 ms between drive commands or raised alarm 1, 2
# or 43. Needs root. OVPILOT_LOAD_SECONDS, OVPILOT_LOAD_SERVICE and
# OVPILOT_LOAD_ACK_MS as the benchmark takes them.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10}"
if [ "$(id -u)" != 0 ]; then
    echo "scripts/steady-load.sh needs root: network namespaces, a veth pair and the service's privilege drop." >&2
    exit 2
fi
scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOVPILOT_BUILD_TESTS=OFF -DOVPILOT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target bench_SteadyInputsBenchmark -j"$(nproc)"

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
OVPILOT_LOAD_RUNS="$runs" build-bench/bench/bench_SteadyInputsBenchmark \
    --benchmark_filter='BM_SteadyInputs/-1/' | tee "$output"
verdict="$(grep -E '^[0-9]+ busy threads, [0-9]+ runs' "$output" | tail -1)"
if [ -z "$verdict" ]; then
    echo "scripts/steady-load.sh: the benchmark gave no verdict" >&2
    exit 1
fi
within="$(sed -E 's/.*; ([0-9]+) of ([0-9]+) runs within.*/\1 \2/' <<<"$verdict")"
read -r good total <<<"$within"
[ "$good" = "$total" ]
