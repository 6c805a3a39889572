#!/bin/bash
# Checks scripts/hold-session.sh on a replica of .ci/run's background builds:
# a session at idle priority in which bash runs Ninja, whose jobs run without
# end, each in its own process group as Ninja starts them: a busy loop, a busy
# loop under a shell that waits for it (as a compiler driver waits for its
# compiler), and a loop that starts a new process all the time. A stop of the
# process group alone leaves the jobs running (the replica shows the fault);
# hold-session.sh stop leaves none running, continue sets them all going
# again, end leaves no process. A few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dir=$(mktemp -d)
sid=
cleanup() {
    status=$?
    if [ -n "$sid" ]; then
        "$root/scripts/hold-session.sh" end "$sid" >/dev/null 2>&1 || true
        wait "$sid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "hold-session-test: $*" >&2
    ps -o pid,ppid,pgid,sid,stat,comm --sid "$sid" >&2 || true
    exit 1
}

# In Ninja's syntax, $$ is one $ for the shell.
cat >"$dir/build.ninja" <<'EOF'
rule run
  command = $cmd
build busy: run
  cmd = sh -c 'echo $$$$ >busy.pid; while :; do :; done'
build driven: run
  cmd = sh -c "sh -c 'echo \$$\$$ >driven.pid; while :; do :; done'; :"
build spawner: run
  cmd = sh -c 'echo $$$$ >spawner.pid; while :; do /bin/true; done'
default busy driven spawner
EOF

# As .ci/run starts its background builds.
setsid bash -c 'chrt --idle -p 0 $$ >/dev/null && cd "$1" && ninja -j3 >ninja.log 2>&1' replica "$dir" &
sid=$!

# Waits up to 5 s for a condition (a command); false after.
wait_for() {
    local deadline=$((SECONDS + 5))
    until "$@"; do
        [ "$SECONDS" -le "$deadline" ] || return 1
        sleep 0.05
    done
}
# The state letter of a process, empty once it is gone.
state() {
    ps -o stat= -p "$1" 2>/dev/null | cut -c1
}
jobs_started() {
    local name
    for name in busy driven spawner; do
        [ -s "$dir/$name.pid" ] || return 1
    done
}
# States of the session's processes, counted: "R=3 S=2 T=0 others=0".
count_states() {
    local stat r=0 s=0 t=0 others=0
    while read -r stat; do
        case ${stat:0:1} in
        R) r=$((r + 1)) ;;
        S) s=$((s + 1)) ;;
        T) t=$((t + 1)) ;;
        *) others=$((others + 1)) ;;
        esac
    done < <(ps --sid "$sid" -o stat= || true)
    echo "R=$r S=$s T=$t others=$others"
}
# True when none of the session's processes is in a state other than the
# given ones (Z: ended, not yet reaped).
all_in() {
    local stat
    for stat in $(ps --sid "$sid" -o stat= || true); do
        [[ ${stat:0:1} == ["$1"] ]] || return 1
    done
}
loops_in() {
    local name
    for name in busy driven; do
        [[ "$(state "$(cat "$dir/$name.pid")")" == ["$1"] ]] || return 1
    done
}

wait_for jobs_started || fail "the replica's jobs did not start within 5 s"
[ "$(ps -o sid= -p "$sid" | tr -d ' ')" = "$sid" ] || fail "the replica has no session of its own"
wait_for loops_in R || fail "the replica's busy loops are not running"

kill -STOP -- -"$sid"
sleep 0.2
echo "Stop of the process group alone: $(count_states)"
if loops_in T; then
    fail "a stop of the process group stopped Ninja's jobs: the replica no longer shows the fault"
fi
kill -CONT -- -"$sid"

"$root/scripts/hold-session.sh" stop "$sid" || fail "the stop left processes running"
all_in TZ || fail "a process of the session runs after the stop"
# Nothing starts or resumes later.
sleep 0.2
echo "After hold-session.sh stop: $(count_states)"
all_in TZ || fail "a process of the session runs 0.2 s after the stop"

"$root/scripts/hold-session.sh" continue "$sid" || fail "the continue left processes stopped"
wait_for loops_in R || fail "the busy loops do not run after the continue"
echo "After hold-session.sh continue: $(count_states)"
all_in RSDZ || fail "a process of the session is still stopped after the continue"

"$root/scripts/hold-session.sh" stop "$sid" >/dev/null || fail "the second stop left processes running"
"$root/scripts/hold-session.sh" end "$sid" || fail "the end left processes"
wait "$sid" 2>/dev/null || true
wait_for all_in Z || fail "processes of the session are left after the end"
sid=
echo "hold-session.sh: stop, continue and end reach every process of the replica."
