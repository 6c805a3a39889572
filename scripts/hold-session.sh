#!/bin/bash
# Stops, continues or ends every process of one session: .ci/run starts its
# background builds as a session of their own. A signal to their process group
# misses the compile and link jobs, since Ninja starts each in a group of its
# own; the session holds them all, and the jobs' own children too.
#   hold-session.sh stop SID      stops every process; fails if one still runs
#   hold-session.sh continue SID  continues every process
#   hold-session.sh end SID       terminates every process (continued, so that
#                                 a stopped one takes the signal), then kills
#                                 what is left
set -euo pipefail

usage() {
    echo "usage: $0 stop|continue|end SESSION-ID" >&2
    exit 2
}
[ $# = 2 ] || usage
action=$1 sid=$2
[[ $sid =~ ^[1-9][0-9]*$ ]] || usage

# Prints "pid state" for each process of the session; the state's first
# letter: R running, S or D sleeping, T stopped, Z ended...
members() {
    # ps fails when it lists none.
    ps --sid "$sid" -o pid=,stat= 2>/dev/null || true
}

if [ "$(ps -o sid= -p $$ | tr -d ' ')" = "$sid" ]; then
    echo "$0: refusing to signal its own session $sid" >&2
    exit 2
fi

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
        ps -o pid,ppid,pgid,sid,stat,comm -p "$(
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
    local pass pid state running stopped ended quiet=0 deadline=$((SECONDS + cSeconds))
    for ((pass = 1; SECONDS <= deadline; pass++)); do
        running=() stopped=() ended=0
        while read -r pid state; do
            case ${state:0:1} in
            T | t) stopped+=("$pid") ;;
            # Ended, waiting for its parent: runs nothing.
            Z | X) ended=$((ended + 1)) ;;
            *) running+=("$pid") ;;
            esac
        done < <(members)
        if [ ${#running[@]} = 0 ] && [ ${#stopped[@]} = 0 ] && [ "$ended" = 0 ]; then
            echo "No process of session $sid left to stop: it has ended."
            return 0
        fi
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

hold_continue() {
    local pid state stopped continued=0 deadline=$((SECONDS + cSeconds))
    while [ "$SECONDS" -le "$deadline" ]; do
        stopped=()
        while read -r pid state; do
            case ${state:0:1} in
            T | t) stopped+=("$pid") ;;
            esac
        done < <(members)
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

# Pids of the members that have not ended.
alive() {
    local pid state
    while read -r pid state; do
        case ${state:0:1} in
        Z | X) ;;
        *) echo "$pid" ;;
        esac
    done < <(members)
}

hold_end() {
    local pids signal deadline
    # The time to end on SIGTERM, then SIGKILL.
    for signal in TERM KILL; do
        deadline=$((SECONDS + cSeconds))
        while [ "$SECONDS" -le "$deadline" ]; do
            mapfile -t pids < <(alive)
            if [ ${#pids[@]} = 0 ]; then
                return 0
            fi
            kill -"$signal" "${pids[@]}" 2>/dev/null || true
            # A stopped process takes SIGTERM only once continued.
            kill -CONT "${pids[@]}" 2>/dev/null || true
            sleep 0.05
        done
    done
    echo "Processes of session $sid left after SIGKILL:" >&2
    show "${pids[@]}"
    return 1
}

case $action in
stop) hold_stop ;;
continue) hold_continue ;;
end) hold_end ;;
*) usage ;;
esac
