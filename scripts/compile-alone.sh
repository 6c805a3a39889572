#!/bin/bash
# Compiles each library file on its own (syntax only), with the flags, defines
# and include folders of the Debug build. The builds compile each folder as one
# source, where a file that uses a name from another file's anonymous
# namespace compiles with that file's value; alone it fails here, naming the
# file and the name. Configures build-alone/ with the unity build off.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
start=$SECONDS
jobs=$(nproc)
build=build-alone
# Ninja for a new build folder; one made earlier keeps the generator it has.
if [ ! -e "$build/CMakeCache.txt" ]; then
    generator=(-G Ninja)
else
    generator=()
fi
configure_log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$configure_log" "$work"' EXIT
if ! cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DOVPILOT_UNITY_BUILD=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DOVPILOT_BUILD_TESTS=OFF -DOVPILOT_BUILD_BENCH=OFF \
    >"$configure_log" 2>&1; then
    cat "$configure_log"
    exit 1
fi
cmake -DCOMMANDS="$build/compile_commands.json" -DSOURCES="$build/library_sources.txt" \
    -DOUTPUT="$work/commands" -P cmake/CompileAloneCommands.cmake

files=()
directories=()
commands=()
while IFS=$'\t' read -r file directory command; do
    files+=("$file")
    directories+=("$directory")
    commands+=("$command")
done <"$work/commands"

# The command as the build runs it, with no object written.
check_one() {
    local i=$1
    if ! (cd "${directories[i]}" && sh -c "${commands[i]} -fsyntax-only") >"$work/$i.log" 2>&1; then
        touch "$work/$i.failed"
    fi
}
running=0
for i in "${!files[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    check_one "$i" &
    running=$((running + 1))
done
wait

failed=()
for i in "${!files[@]}"; do
    if [ -e "$work/$i.failed" ]; then
        cat "$work/$i.log"
        failed+=("${files[i]#"$PWD/"}")
    fi
done
if [ "${#failed[@]}" != 0 ]; then
    echo "Compiled alone, ${#failed[@]} of ${#files[@]} library files fail (a name of another file of the" \
        "folder, or an include that only the unity build gave them): ${failed[*]}" >&2
    exit 1
fi
echo "Compiled each of the ${#files[@]} library files alone in $((SECONDS - start)) s on $jobs CPUs."
