#!/bin/bash
# Checks scripts/hold-session.sh on a replica of .ci/run's background builds:
# a session at idle priority in which bash runs Ninja, whose jobs run without
# end, each in its own process group as Ninja starts them: a busy loop, a busy
# loop under a shell that waits for it (as a compiler driver waits for its
# compiler), and a loop that starts a new process all the time. A stop of the
# process group alone leaves the jobs running (the replica shows the fault);
# hold-session.sh stop leaves none running, continue sets them all going
# again, end leaves no process. Then its edges: a listing of the processes
# that fails, a leader that is not the one given, a process that waits in
# vfork for a child stopped before its exec, a leader that ends before the
# others, and a session id that is now another process's (in a pid namespace
# of its own, where one can be made).
# Last, scripts/ci-run-test.sh: how .ci/run uses it. Some seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
hold=$root/scripts/hold-session.sh

# Waits up to 30 s for a condition (a command); false after. The replica
# runs at idle priority: beside other work it may wait long for a processor.
wait_for() {
    local deadline=$((SECONDS + 30))
    until "$@"; do
        [ "$SECONDS" -le "$deadline" ] || return 1
        sleep 0.05
    done
}
# The state letter of a process, empty once it is gone.
state() {
    ps -o stat= -p "$1" 2>/dev/null | cut -c1
}
# shellcheck source=scripts/stop-pending.sh
. scripts/stop-pending.sh
session_of() {
    ps -o sid= -p "$1" 2>/dev/null | tr -d ' '
}
# Process $1 is in state $2 and no signal waits for it. A signal sent shows
# at once, pending until the process next runs and then in its state; so an
# absence is judged at once after the command that could have sent one.
untouched() {
    local pending
    [ "$(state "$1")" = "$2" ] || return 1
    pending=$(pending_signals "$1") || return 1
    [ "$pending" = 0 ]
}

# Run in a pid namespace of its own, as its pid 1, with a folder for its
# files: a session of builds ends and another process, given the same pid,
# leads a session with its id. Not one of the commands may signal it.
if [ "${1:-}" = reused-id ]; then
    dir=$2
    fail() {
        echo "hold-session-test: $*" >&2
        exit 1
    }
    setsid sh -c 'sleep 0.1' &
    builds=$!
    builds_leader=$("$hold" identity "$builds")
    wait "$builds" || fail "the builds' session failed"
    # The next process this namespace starts gets the builds' pid.
    echo $((builds - 1)) >/proc/sys/kernel/ns_last_pid
    setsid sleep 60 &
    other=$!
    [ "$other" = "$builds" ] || fail "the new session got pid $other, not the ended one's $builds"
    wait_for [ "$(session_of "$other")" = "$other" ] || fail "the new process leads no session"
    for action in stop continue end; do
        if "$hold" "$action" "$builds" "$builds_leader" 2>"$dir/$action.err"; then
            fail "$action of the ended builds' session succeeded while another process leads one with its id"
        fi
        grep -q refusing "$dir/$action.err" || fail "$action did not say why it failed: $(cat "$dir/$action.err")"
        untouched "$other" S || fail "$action signalled the other session (state '$(state "$other")')"
    done
    kill "$other"
    echo "hold-session.sh: the id of an ended session, now another's, is not signalled."
    exit 0
fi

dir=$(mktemp -d)
# The sessions started here: id and leader's identity.
declare -A sessions=()
cleanup() {
    status=$?
    trap '' HUP INT TERM
    local id
    for id in "${!sessions[@]}"; do
        # Waits only for a session that has ended.
        if "$hold" end "$id" "${sessions[$id]}" >/dev/null 2>&1; then
            wait "$id" 2>/dev/null || true
        else
            echo "hold-session-test: session $id may be left running" >&2
        fi
    done
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT
# Ended by .ci/run as a session of its own, it ends its replicas too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

sid=
fail() {
    echo "hold-session-test: $*" >&2
    [ -z "$sid" ] || ps -o pid,ppid,pgid,sid,stat,comm --sid "$sid" >&2 || true
    exit 1
}
# Starts a command as a session of its own; its id in sid.
start_session() {
    local identity
    setsid "$@" &
    sid=$!
    if ! identity=$("$hold" identity "$sid"); then
        # Not yet waited for, the pid is still this child's.
        pkill -KILL -s "$sid" || true
        fail "hold-session.sh gave no identity for the leader of $*"
    fi
    sessions[$sid]=$identity
    wait_for [ "$(session_of "$sid")" = "$sid" ] || fail "$* got no session of its own"
}
# True when none of the session's processes is in a state other than the
# given ones (Z: ended, not yet reaped). A process in D with SIGSTOP pending
# (a parent in vfork, or in posix_spawn as Ninja is, whose child was stopped
# before its exec) is held: in T for this.
all_in() {
    local pid stat
    while read -r pid stat; do
        if [ "${stat:0:1}" = D ] && stop_pending "$pid"; then
            stat=T
        fi
        [[ ${stat:0:1} == ["$1"] ]] || return 1
    done < <(ps --sid "$sid" -o pid=,stat= || true)
}
end_session() {
    "$hold" end "$sid" "${sessions[$sid]}" || fail "the end left processes"
    wait "$sid" 2>/dev/null || true
    wait_for all_in Z || fail "processes of the session are left after the end"
    unset "sessions[$sid]"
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
loops_in() {
    local name
    for name in busy driven; do
        [[ "$(state "$(cat "$dir/$name.pid")")" == ["$1"] ]] || return 1
    done
}
# The busy loops run and no signal waits for them (see untouched).
loops_untouched() {
    local name
    for name in busy driven; do
        untouched "$(cat "$dir/$name.pid")" R || return 1
    done
}

# As .ci/run starts its background builds.
start_session bash -c 'chrt --idle -p 0 $$ >/dev/null && cd "$1" && ninja -j3 >ninja.log 2>&1' replica "$dir"
leader=${sessions[$sid]}
wait_for jobs_started || fail "the replica's jobs did not start within 5 s"
wait_for loops_in R || fail "the replica's busy loops are not running"

kill -STOP -- -"$sid"
sleep 0.2
echo "Stop of the process group alone: $(count_states)"
if ! loops_untouched; then
    fail "a stop of the process group reached Ninja's jobs: the replica no longer shows the fault"
fi
kill -CONT -- -"$sid"

# A listing of the processes that fails, or that lists none (there is
# always one, ps itself), is a failure, not a session with no process.
mkdir "$dir/failing" "$dir/silent"
printf '#!/bin/sh\necho "ps: cannot read /proc" >&2\nexit 1\n' >"$dir/failing/ps"
printf '#!/bin/sh\nexit 0\n' >"$dir/silent/ps"
chmod +x "$dir/failing/ps" "$dir/silent/ps"
for stub in failing silent; do
    for action in stop continue end; do
        if PATH=$dir/$stub:$PATH "$hold" "$action" "$sid" "$leader" >"$dir/out" 2>&1; then
            fail "$action succeeded with a ps that is $stub: $(cat "$dir/out")"
        fi
        grep -q "could not list" "$dir/out" || fail "$action with a $stub ps did not say so: $(cat "$dir/out")"
    done
done
loops_untouched || fail "a command with no listing of the processes signalled them"

# A leader's identity that is not process $sid's, as when the builds have
# ended and another process has their id: nothing is signalled.
for action in stop end; do
    if "$hold" "$action" "$sid" $((leader + 1)) 2>"$dir/out"; then
        fail "$action succeeded on a session whose leader is not the one given"
    fi
    grep -q refusing "$dir/out" || fail "$action on another's session did not say why it failed: $(cat "$dir/out")"
    loops_untouched || fail "$action signalled a session whose leader is not the one given"
done

"$hold" stop "$sid" "$leader" || fail "the stop left processes running"
all_in TZ || fail "a process of the session runs after the stop"
# Nothing starts or resumes later.
sleep 0.2
echo "After hold-session.sh stop: $(count_states)"
all_in TZ || fail "a process of the session runs 0.2 s after the stop"

"$hold" continue "$sid" "$leader" || fail "the continue left processes stopped"
wait_for loops_in R || fail "the busy loops do not run after the continue"
echo "After hold-session.sh continue: $(count_states)"
all_in RSDZ || fail "a process of the session is still stopped after the continue"

"$hold" stop "$sid" "$leader" >/dev/null || fail "the second stop left processes running"
end_session
echo "hold-session.sh: stop, continue and end reach every process of the replica."

# A parent waiting in vfork for its child's exec, as a compiler driver does,
# stays in D while the child is stopped, with SIGSTOP pending. The child runs
# exec once the file go is there; the parent then writes gone-on.
cat >"$dir/vfork-wait.c" <<'EOF'
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    pid_t child = vfork();
    if (child < 0)
        return 1;
    if (child == 0) {
        for (int i = 0; i < 3000 && access(argv[1], F_OK) != 0; i++)
            usleep(10000);
        execl("/bin/sh", "sh", "-c", "while :; do sleep 0.05; done", (char *)0);
        _exit(127);
    }
    int fd = open(argv[2], O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return 1;
    close(fd);
    int status;
    return waitpid(child, &status, 0) == child ? 0 : 1;
}
EOF
cc -o "$dir/vfork-wait" "$dir/vfork-wait.c" || fail "the vfork program did not compile"
start_session "$dir/vfork-wait" "$dir/go" "$dir/gone-on"
vfork_child() {
    ps -o pid= --ppid "$sid" | tr -d ' '
}
in_vfork() {
    [ "$(state "$sid")" = D ] && [ -n "$(vfork_child)" ]
}
wait_for in_vfork || fail "the vfork program's parent does not wait in D for its child"
child=$(vfork_child)
"$hold" stop "$sid" "${sessions[$sid]}" || fail "the stop did not take the parent waiting in vfork as held"
[ "$(state "$child")" = T ] || fail "the vfork child is not stopped after the stop"
echo "Stop of a parent waiting in vfork: parent $(state "$sid"), child $(state "$child")"
"$hold" continue "$sid" "${sessions[$sid]}" || fail "the continue of the vfork pair failed"
touch "$dir/go"
wait_for [ -e "$dir/gone-on" ] || fail "the vfork parent did not go on after its child's exec: a pending stop held it"
wait_for [ "$(state "$sid")" = S ] || fail "the vfork parent does not wait for its child after the continue"
end_session
echo "hold-session.sh: a parent waiting in vfork for a stopped child is held, and goes on after the continue."

# A leader that ends on SIGTERM before a process of its session that ignores
# it and ends 1 s after the leader: the session is still the one given (that
# process holds its id), so the end goes on, not refusing it as another's.
# shellcheck disable=SC2016 # $$ is the leader's, in the shell started.
start_session bash -c 'sh -c "trap \"\" TERM; while kill -0 $$ 2>/dev/null; do sleep 0.05; done; sleep 1" & wait'
wait_for [ "$(ps --sid "$sid" -o pid= | wc -l)" -ge 2 ] || fail "the session's second process did not start"
end_session
echo "hold-session.sh: the end goes on after the leader has ended before the others."

if unshare --pid --fork --mount-proc true 2>/dev/null; then
    unshare --pid --fork --mount-proc "$0" reused-id "$dir" || fail "a check of a session id now another's failed"
else
    echo "hold-session.sh: no pid namespace to be had here (it needs root); an ended session's id taken by another is not checked."
fi
sid=

"$root/scripts/ci-run-test.sh" || fail "a check of how .ci/run holds its sessions failed"
