#!/bin/bash
# Stops, continues or ends every process of one session: .ci/run starts its
# background builds and its foreground work as sessions of their own. A signal
# to their process group misses the compile and link jobs, since Ninja starts
# each in a group of its own; the session holds them all, and the jobs' own
# children too.
#   hold-session.sh identity PID          prints what tells process PID from a
#                                         later one given the same pid: its
#                                         start time (clock ticks after boot)
#   hold-session.sh stop SID LEADER       stops every process; fails if one
#                                         still runs
#   hold-session.sh continue SID LEADER   continues every process
#   hold-session.sh end SID LEADER        terminates every process (continued,
#                                         so that a stopped one takes the
#                                         signal), then kills what is left
# LEADER is what identity printed for the session's leader, process SID, when
# it was started. Once that process is gone, its pid and so the session id can
# be another's: nothing is signalled then. With no process left in session SID
# the session has ended and the command succeeds; with processes in it, they
# may be another's, and the command fails.
set -euo pipefail

usage() {
    echo "usage: $0 identity PID | stop|continue|end SESSION-ID LEADER-IDENTITY" >&2
    exit 2
}

# Prints field $2 of /proc/$1/stat, numbered as in proc(5); fails when there
# is no process $1.
stat_field() {
    local stat='' fields
    # A read: a failed $(<file) would end this shell.
    { IFS= read -r -d '' stat <"/proc/$1/stat"; } 2>/dev/null || [ -n "$stat" ] || return 1
    # Field 2, the command in parentheses, may hold spaces and parentheses.
    read -ra fields <<<"${stat##*) }"
    [ -n "${fields[$2 - 3]:-}" ] || return 1
    echo "${fields[$2 - 3]}"
}
# The identity of process $1 into start, field 22 of its stat: the start
# time. A pid used again goes to a process started later. False when it is gone.
start_of() {
    local stat='' fields
    { IFS= read -r -d '' stat <"/proc/$1/stat"; } 2>/dev/null || [ -n "$stat" ] || return 1
    read -ra fields <<<"${stat##*) }"
    start=${fields[19]:-}
    [ -n "$start" ]
}
identity() {
    local start
    start_of "$1" && echo "$start"
}

case ${1:-} in
identity)
    if [ $# != 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
        usage
    fi
    if ! identity "$2"; then
        echo "$0: no process $2" >&2
        exit 1
    fi
    exit 0
    ;;
stop | continue | end) ;;
*) usage ;;
esac
[ $# = 3 ] || usage
action=$1 sid=$2 leader=$3
if ! [[ $sid =~ ^[1-9][0-9]*$ ]] || ! [[ $leader =~ ^[0-9]+$ ]]; then
    usage
fi

if ! own=$(stat_field $$ 6); then
    echo "$0: cannot read its own session from /proc" >&2
    exit 1
fi
if [ "$own" = "$sid" ]; then
    echo "$0: refusing to signal its own session $sid" >&2
    exit 2
fi

# shellcheck source=scripts/stop-pending.sh
. "$(dirname "$0")/stop-pending.sh"

# Set once a pass has found the leader to be the one given. A process of the
# session, even one ended and not yet reaped, keeps its pid, and so the
# session id, from going to another process. Found with processes in it in
# each pass since (0.05 s apart), the session is still the same after its
# leader has gone, say on a TERM that ended it before the others.
seen=0
# Lists every process ("sid pid state") into listing; exits when it cannot:
# there is always one, ps itself, so an empty listing is a failure too.
list() {
    if ! listing=$(ps -e -o sid=,pid=,stat=) || [ -z "$listing" ]; then
        echo "$0: could not list the processes" >&2
        exit 1
    fi
}
# Fills pids and states ("pid" and the first letter of its state: R running,
# S or D sleeping, T stopped, Z ended...) with the processes of the session
# and its leader. Returns 1 when the session has ended. Exits when the
# processes cannot be listed, or when processes remain in session SID with
# its leader gone or another process since the first pass: they may be
# another's.
read_session() {
    local listing in_session pid state start ours=0
    list
    # Checked after the listing: a leader still there now was there all
    # along, holding its pid, so every process listed in its session is its.
    if start_of "$sid" && [ "$start" = "$leader" ]; then
        ours=1 seen=1
    else
        # Listed again now that the leader is gone: what ended with it does
        # not count.
        list
    fi
    pids=() states=()
    while read -r in_session pid state; do
        # Its processes, and its leader before it has run setsid.
        if [ "$in_session" != "$sid" ] && { [ "$pid" != "$sid" ] || [ "$ours" = 0 ]; }; then
            continue
        fi
        pids+=("$pid") states+=("${state:0:1}")
    done <<<"$listing"
    if [ "$ours" = 1 ]; then
        return 0
    fi
    if [ ${#pids[@]} = 0 ]; then
        seen=0
        return 1
    fi
    if [ "$seen" = 1 ]; then
        return 0
    fi
    local alive=() i
    for i in "${!pids[@]}"; do
        [[ ${states[$i]} == [ZX] ]] || alive+=("${pids[$i]}")
    done
    # Ended ones run nothing and take no signal.
    [ ${#alive[@]} != 0 ] || return 1
    echo "$0: refusing to signal session $sid: its leader is gone or another process," \
        "so its ${#alive[@]} processes may be another's:" >&2
    show "${alive[@]}"
    exit 1
}

# The commands of the given pids, counted: "bash ninja 3 x cc1plus".
summary() {
    [ $# -gt 0 ] || return 0
    ps -o comm= -p "$(
        IFS=,
        echo "$*"
    )" | sort | uniq -c | awk '{ printf "%s%s", (NR > 1 ? " " : ""), ($1 > 1 ? $1 " x " $2 : $2) }' || true
}

show() {
    if [ $# -gt 0 ]; then
        ps -o pid,ppid,pgid,sid,stat,wchan:32,comm -p "$(
            IFS=,
            echo "$*"
        )" >&2 || true
    fi
}

# A pass signals what it finds; a process started meanwhile (by a spawner not
# yet stopped) turns up in the next one. Stopped spawners start nothing more,
# so the passes end; the deadline catches one that never takes the signal.
cSeconds=10

# Done after two passes in a row find every process stopped: one pass reads
# the processes one after the other, not all at one instant.
hold_stop() {
    local pass i pid running stopped ended quiet=0 deadline=$((SECONDS + cSeconds))
    for ((pass = 1; SECONDS <= deadline; pass++)); do
        if ! read_session; then
            echo "No process of session $sid left to stop: it has ended."
            return 0
        fi
        running=() stopped=() ended=0
        for i in "${!pids[@]}"; do
            pid=${pids[$i]}
            case ${states[$i]} in
            T | t) stopped+=("$pid") ;;
            # Ended, waiting for its parent: runs nothing.
            Z | X) ended=$((ended + 1)) ;;
            D) if stop_pending "$pid"; then stopped+=("$pid"); else running+=("$pid"); fi ;;
            *) running+=("$pid") ;;
            esac
        done
        if [ ${#running[@]} = 0 ] && ((++quiet == 2)); then
            echo "Stopped ${#stopped[@]} processes of session $sid in $pass passes ($(summary "${stopped[@]}"))," \
                "$ended ended and not yet reaped."
            return 0
        fi
        if [ ${#running[@]} != 0 ]; then
            quiet=0
            kill -STOP "${running[@]}" 2>/dev/null || true
        fi
        # The signal takes effect when the process next runs.
        sleep 0.05
    done
    echo "Processes of session $sid still running after $cSeconds s of SIGSTOP:" >&2
    show "${running[@]}"
    return 1
}

# A process held in D with SIGSTOP pending gets SIGCONT too: it drops the
# pending stop, which would otherwise stop it once its child has run exec.
hold_continue() {
    local i pid stopped continued=0 deadline=$((SECONDS + cSeconds))
    while [ "$SECONDS" -le "$deadline" ]; do
        stopped=()
        if read_session; then
            for i in "${!pids[@]}"; do
                pid=${pids[$i]}
                case ${states[$i]} in
                T | t) stopped+=("$pid") ;;
                D) if stop_pending "$pid"; then stopped+=("$pid"); fi ;;
                esac
            done
        fi
        if [ ${#stopped[@]} = 0 ]; then
            echo "Continued $continued processes of session $sid."
            return 0
        fi
        kill -CONT "${stopped[@]}" 2>/dev/null || true
        continued=$((continued + ${#stopped[@]}))
        sleep 0.05
    done
    echo "Processes of session $sid still stopped after $cSeconds s of SIGCONT:" >&2
    show "${stopped[@]}"
    return 1
}

hold_end() {
    local i alive signal deadline
    # The time to end on SIGTERM, then SIGKILL.
    for signal in TERM KILL; do
        deadline=$((SECONDS + cSeconds))
        while [ "$SECONDS" -le "$deadline" ]; do
            alive=()
            if read_session; then
                for i in "${!pids[@]}"; do
                    case ${states[$i]} in
                    Z | X) ;;
                    *) alive+=("${pids[$i]}") ;;
                    esac
                done
            fi
            if [ ${#alive[@]} = 0 ]; then
                return 0
            fi
            kill -"$signal" "${alive[@]}" 2>/dev/null || true
            # A stopped process takes SIGTERM only once continued.
            kill -CONT "${alive[@]}" 2>/dev/null || true
            sleep 0.05
        done
    done
    echo "Processes of session $sid left after SIGKILL:" >&2
    show "${alive[@]}"
    return 1
}

case $action in
stop) hold_stop ;;
continue) hold_continue ;;
end) hold_end ;;
esac
