# Shared by the process tests, sourced once their scratch directory $work
# exists (or before one_service_work makes it): pass and failure counts, the
# runner of the service's user, fresh homes, waiting and the event log. Skips
# the test (exit 77) when run as root without setpriv.

failures=0
passes=0

fail() {
    echo "FAIL [$scenario]: $*"
    failures=$((failures + 1))
}
pass() {
    passes=$((passes + 1))
}
expect() {  # expect <description> <command...>
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}

# own_child <pid>: the process is still a child of this shell: running, or
# ended and not yet reaped (bash reaps a background child soon after it ends
# and keeps its status for `wait`). Once reaped, its id is free for any
# process on the machine to take (ids wrap at 32,768 on a test machine, within
# minutes when builds run beside), so a cleanup kills only these.
own_child() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The fields after the name, which may hold spaces: state, then parent.
    stat=${stat##*) }
    set -- $stat
    [ "${2:-}" = "$$" ]
}

# run_as: as root, runs a command as user 1000, as the service runs;
# unprivileged, as the caller.
run_as=()
if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null; then
        echo "SKIP: running as root and setpriv is missing"
        exit 77
    fi
    run_as=(setpriv --reuid=1000 --regid=1000 --clear-groups --)
fi

# one_service_work <name> <binary>: for a test that runs one service process
# at a time, its pid in $pid: makes $work, where $work/ovpilot is a copy of
# <binary> the service user can always reach, and on exit kills $pid and
# removes $work.
one_service_work() {
    work=$(mktemp -d "/tmp/ovpilot-$1-XXXXXX") || exit 1
    pid=
    cleanup() {
        [ -n "$pid" ] && own_child "$pid" && kill -KILL "$pid" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup EXIT
    cp "$2" "$work/ovpilot" || exit 1
    chmod 755 "$work" "$work/ovpilot"
}

process_gone() {  # the service $pid has ended
    ! kill -0 "$pid" 2>/dev/null
}

empty_home() {  # empty_home <name>: prints the path of a fresh, empty HOME of the service user
    local home=$work/$1
    mkdir -p "$home"
    [ "$(id -u)" = 0 ] && chown 1000:1000 "$home"
    echo "$home"
}

event_log_has() {  # event_log_has <home> <text>
    cat "$1"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null | grep -qF -- "$2"
}

wait_until() {  # wait_until <seconds> <command...>
    local tries=$(($1 * 10))
    shift
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -le 0 ] && return 1
        sleep 0.1
    done
}

# shows_within <seconds> <text> <file...>: the files, read again every 0.1 s,
# hold <text> within the time. What the service or a child writes is there
# only once its writer has run, which on a loaded machine can be long after
# the action that caused it: never judge one read made right after it.
shows_within() {
    local seconds=$1 text=$2
    shift 2
    wait_until "$seconds" grep -qsF -- "$text" "$@"
}
