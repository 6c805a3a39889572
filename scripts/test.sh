#!/bin/bash
# Builds the service and its tests (Debug, in build-test/) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DOVPILOT_BUILD_TESTS=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
