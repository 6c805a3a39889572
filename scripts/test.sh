#!/bin/bash
# Builds the service and its tests (Debug, in build-test/) and runs every test;
# arguments are passed on to ctest (CI leaves some tests for later with them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
start=$SECONDS
# Ninja for a new build folder; one made earlier keeps the generator it has.
if [ ! -e build-test/CMakeCache.txt ]; then
    generator=(-G Ninja)
else
    generator=()
fi
# OVPILOT_TEST_CMAKE_ARGS: more settings for the configure step, split at
# spaces (CI keeps only line tables with them).
read -r -a more_settings <<<"${OVPILOT_TEST_CMAKE_ARGS:-}"
cmake -S . -B build-test "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DOVPILOT_BUILD_TESTS=ON "${more_settings[@]}"
cmake --build build-test -j"$(nproc)"
built=$SECONDS
ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"
echo "Built in $((built - start)) s, tested in $((SECONDS - built)) s on $(nproc) CPUs."
