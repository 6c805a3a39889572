#!/bin/bash
# The layer check of the build, on a small project of two folders made with
# the project's own ovpilot_library: a lower folder calling into an upper one
# fails its layer-check link with a message that names the layer rule and
# then the undefined reference; the upper folder, which uses nothing above
# it, links.
# Usage: LayerCheckShellTest.sh <source dir> <cmake> <C++ compiler>
# Exit 0 pass, 1 fail.
set -u
source_dir=${1:?usage: $0 <source dir> <cmake> <C++ compiler>}
cmake_command=${2:?}
compiler=${3:?}

work=$(mktemp -d /tmp/ovpilot-layers-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p "$work/project/lower" "$work/project/upper"
cat >"$work/project/CMakeLists.txt" <<TEXT
cmake_minimum_required(VERSION 3.24)
project(layers LANGUAGES CXX)
find_package(Threads REQUIRED)
include($source_dir/cmake/OvpilotLibrary.cmake)
add_subdirectory(lower)
add_subdirectory(upper)
TEXT
echo 'ovpilot_library(lower)' >"$work/project/lower/CMakeLists.txt"
printf 'void UpperWork();\nvoid LowerWork() { UpperWork(); }\n' >"$work/project/lower/Lower.cpp"
echo 'ovpilot_library(upper ovp_lower)' >"$work/project/upper/CMakeLists.txt"
printf 'void UpperWork() {}\n' >"$work/project/upper/Upper.cpp"

if ! "$cmake_command" -S "$work/project" -B "$work/build" -DCMAKE_CXX_COMPILER="$compiler" >"$work/configure.log" 2>&1; then
    echo "FAIL: the small project does not configure: $(cat "$work/configure.log")"
    exit 1
fi

"$cmake_command" --build "$work/build" --target ovp_lower_layer_check >"$work/lower.log" 2>&1
status=$?
[ "$status" != 0 ] || fail "the lower folder's upward call linked"
grep -q '^Layer rule broken in lower/: each folder links only to the folders before it' "$work/lower.log" ||
    fail "the failure does not name the layer rule: $(cat "$work/lower.log")"
grep -q "undefined reference to .UpperWork()" "$work/lower.log" ||
    fail "the failure does not name what was reached for: $(cat "$work/lower.log")"

"$cmake_command" --build "$work/build" --target ovp_upper_layer_check >"$work/upper.log" 2>&1 ||
    fail "the upper folder's layer check does not link: $(cat "$work/upper.log")"
grep -q 'Layer rule broken' "$work/upper.log" && fail "a good link names the layer rule: $(cat "$work/upper.log")"

[ "$failures" = 0 ] && echo "layer check names its rule"
[ "$failures" = 0 ]
