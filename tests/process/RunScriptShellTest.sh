#!/bin/bash
# scripts/run.sh and scripts/web.sh, run from a copy of the project whose build
# is already done (stand-ins for deps.sh and cmake record each call): the run
# builds the settings tool too, records the process it started, web.sh reaches
# the service's web port inside the private network namespace the run made, a
# second run on the same HOME is refused before it installs or builds
# anything, Ctrl-C stops the service with status 0 and web.sh then says no
# service runs. As root (when user 1000 exists) and as an ordinary user (when
# that user may make user namespaces). Then the arguments: ovpilot --help,
# --version and a wrong argument answer at once and start nothing; every tool
# answers --help on standard output with status 0 without reading its input.
# Usage: RunScriptShellTest.sh <source dir> <ovpilot> <factory-default file> <tool binaries...>
# Exit 0 pass, 1 fail, 77 skipped.
set -u

source_dir=${1:?usage: $0 <source dir> <ovpilot> <factory-default file> <tool binaries...>}
binary=${2:?}
factory_file=${3:?}
shift 3
tools=("$@")
unset OVPILOT_ON_UNIT OVPILOT_INTERNAL_INTERFACE

work=$(mktemp -d /tmp/ovpilot-runscript-XXXXXX) || exit 1
chmod 755 "$work"
run_pids=()
cleanup() {
    local pid
    # A run's process group, while its leader is still ours: once the leader
    # has ended and been reaped, the id may be another's, so what is left of
    # an ended run's group is not killed here.
    for pid in "${run_pids[@]}"; do
        own_child "$pid" && kill -KILL -- "-$pid" 2>/dev/null
    done
    exec 8<&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"

make_project() {  # make_project <name> <owner uid>: prints the path of a project copy with the build done
    local project=$work/$1
    mkdir -p "$project/scripts" "$project/build" "$project/data/MagModel" "$project/bin"
    cp "$source_dir/scripts/run.sh" "$source_dir/scripts/web.sh" "$project/scripts/"
    cp "$binary" "$project/build/ovpilot"
    cp "$factory_file" "$project/build/config.default"
    cp "$source_dir"/data/MagModel/*.wmm "$source_dir"/data/MagModel/*.wmm.cof "$project/data/MagModel/"
    printf '#!/bin/bash\necho deps.sh >>"%s/calls"\n' "$project" >"$project/scripts/deps.sh"
    printf '#!/bin/bash\necho "cmake $*" >>"%s/calls"\n' "$project" >"$project/bin/cmake"
    chmod 755 "$project/scripts/deps.sh" "$project/bin/cmake"
    touch "$project/calls"
    chown -R "$2:$2" "$project" 2>/dev/null
    chmod -R a+rX "$project"
    echo "$project"
}

completed() {  # completed <home>
    event_log_has "$1" '** Startup Completed OK'
}

run_gone() {
    ! kill -0 "$run_pid" 2>/dev/null
}

# run_script_scenario <name> <project> <home> [runner...]: the whole path of one user.
run_script_scenario() {
    scenario=$1
    local project=$2 home=$3
    shift 3
    local runner=("$@") reply status calls_before recorded

    # In a session of its own, as a terminal job would be, so that Ctrl-C can
    # be sent to its process group.
    HOME=$home PATH="$project/bin:$PATH" setsid "${runner[@]}" "$project/scripts/run.sh" \
        >"$work/$scenario.out" 2>&1 </dev/null &
    run_pid=$!
    run_pids+=("$run_pid")
    if ! wait_until 20 completed "$home"; then
        fail "the service did not complete start-up: $(cat "$work/$scenario.out")"
        return
    fi
    expect "deps.sh ran once: $(cat "$project/calls")" [ "$(grep -c '^deps.sh$' "$project/calls")" = 1 ]
    expect "the build names the settings tool: $(cat "$project/calls")" \
        grep -q -- '--build build --target .*ovpconfig' "$project/calls"
    recorded=$(cat "$home/autopilot/run.pid" 2>/dev/null)
    expect "the run recorded itself ($recorded, started as $run_pid)" [ "$recorded" = "$run_pid" ]
    expect "the recorded process is in a network namespace of its own" \
        [ "$(readlink "/proc/$recorded/ns/net")" != "$(readlink /proc/self/ns/net)" ]

    # Byte for byte: the reply ends with a line feed, so a prompt after it
    # starts on a line of its own.
    HOME=$home "${runner[@]}" "$project/scripts/web.sh" 'version=1' >"$work/$scenario.reply" 2>&1
    reply=$(od -An -c "$work/$scenario.reply" | tr -s ' ')
    expect "web.sh reaches the service and ends the line: [$reply]" \
        cmp -s "$work/$scenario.reply" <(printf 'Version 1.12.9\n')

    calls_before=$(cat "$project/calls")
    # Bounded: a run that is not refused would start a second service.
    HOME=$home PATH="$project/bin:$PATH" timeout -s KILL 10 "${runner[@]}" "$project/scripts/run.sh" \
        >"$work/$scenario.second" 2>&1 </dev/null
    status=$?
    expect "a second run fails (status $status)" [ "$status" = 1 ]
    expect "a second run says why: $(cat "$work/$scenario.second")" \
        grep -q "already running the service with HOME=.*process $run_pid" "$work/$scenario.second"
    expect "a second run installs and builds nothing" [ "$(cat "$project/calls")" = "$calls_before" ]
    expect "the first service still runs" kill -0 "$run_pid"

    kill -INT -- "-$run_pid"
    if ! wait_until 20 run_gone; then
        fail "Ctrl-C did not stop the run"
        return
    fi
    wait "$run_pid"
    status=$?
    expect "the run ends with status 0 after Ctrl-C (got $status): $(tail -n 3 "$work/$scenario.out")" [ "$status" = 0 ]
    expect "the service shut down in order" grep -qF 'Exit Orvane Autopilot!' "$work/$scenario.out"

    reply=$(HOME=$home "${runner[@]}" "$project/scripts/web.sh" 'version=1' 2>&1)
    status=$?
    expect "web.sh after the stop fails (status $status): $reply" [ "$status" = 1 ]
    expect "web.sh after the stop says so: $reply" grep -q 'No service started by scripts/run.sh is running' <<<"$reply"
}

if [ "$(id -u)" = 0 ]; then
    if getent passwd 1000 >/dev/null; then
        project=$(make_project root-project 0)
        run_script_scenario "run.sh as root" "$project" "$project/run-home"
    else
        echo "NOTE: no user 1000 here; run.sh as root not tried"
    fi
fi
if "${run_as[@]}" unshare -rn true 2>/dev/null; then
    project=$(make_project user-project "$("${run_as[@]}" id -u)")
    run_script_scenario "run.sh as an ordinary user" "$project" "$(empty_home user-home)" "${run_as[@]}"
else
    echo "NOTE: user namespaces may not be made here; run.sh as an ordinary user not tried"
fi

# Questions to the programs: answered at once, nothing started or made.
scenario=arguments
home=$(empty_home arguments-home)
# Input that never ends: a program that reads it is stopped by the time limit.
mkfifo "$work/endless" && exec 8<>"$work/endless"
ask() {  # ask <expected status> <program> <arguments...>: sets $out and $err
    local want=$1 status
    shift
    HOME=$home timeout 5 "$@" >"$work/out" 2>"$work/err" <"$work/endless"
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    expect "$* ends with status $want (got $status)" [ "$status" = "$want" ]
}
ask 0 "$binary" --help
expect "ovpilot --help prints the usage: [$out]" grep -q '^Usage: ovpilot \[--help | --version\]' <<<"$out"
expect "ovpilot --help writes nothing on standard error: [$err]" [ -z "$err" ]
ask 0 "$binary" --version
expect "ovpilot --version prints the version: [$out]" grep -q '^Orvane Autopilot 1\.12\.9 ' <<<"$out"
for wrong in --start -h version "--help --version"; do
    # shellcheck disable=SC2086 # the last case is two words on purpose
    ask 2 "$binary" $wrong
    expect "ovpilot $wrong: the usage on standard error: [$err]" grep -q '^Usage: ovpilot' <<<"$err"
    expect "ovpilot $wrong: nothing on standard output: [$out]" [ -z "$out" ]
done
expect "no question made anything in HOME: $(ls -A "$home")" [ -z "$(ls -A "$home")" ]
for tool in "${tools[@]}"; do
    name=$(basename "$tool")
    ask 0 "$tool" --help
    expect "$name --help prints its usage on standard output: [$out]" grep -q "^usage: $name " <<<"$out"
done

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
