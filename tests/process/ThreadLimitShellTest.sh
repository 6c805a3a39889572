#!/bin/bash
# The service started where the system refuses it threads (`prlimit --nproc`):
# whichever thread start-up is refused first, the service logs it and goes on
# (or stops early where it must, saying why), and ends with status 0, never
# with an abort.
# Limit 1 refuses every thread, the alarm contact's among them; each further
# limit lets one more thread start, until the service runs whole and stops on
# SIGINT. Run as user 1000 with a fresh HOME each time, in a private network
# namespace; as root, also in a user namespace of its own that maps every id to
# itself, so that the limit counts this service's threads only and not those
# of other processes of user 1000.
# Usage: ThreadLimitShellTest.sh <ovpilot binary>.
# Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpilot binary>}

source "$(dirname "${BASH_SOURCE[0]}")/PrivateNetworkLib.sh"

source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"
one_service_work threadlimit "$binary"

# start_limited <limit>: starts the service with at most <limit> threads of
# its user, its pid in $pid. As root, in a new user namespace that maps every
# id to itself: unshare runs the command in its own process, so $pid is the
# service's.
start_limited() {
    local command=(prlimit --nproc="$1:$1" "${run_as[@]}" "$work/ovpilot")
    if [ "$1" = 1 ]; then
        # A sanitizer build's leak checker needs a thread of its own at exit.
        command=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${command[@]}")
    fi
    if [ "$(id -u)" != 0 ]; then
        HOME=$home "${command[@]}" >"$home/stdout" 2>"$home/stderr" </dev/null &
        pid=$!
        return
    fi
    local gate=$work/gate
    rm -f "$gate"
    mkfifo "$gate" || exit 1
    HOME=$home unshare --user -- bash -c 'read -r _ <"$0"; exec "$@"' "$gate" "${command[@]}" \
        >"$home/stdout" 2>"$home/stderr" </dev/null &
    pid=$!
    # The map can be written only once the process is in its namespace.
    while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
        kill -0 "$pid" 2>/dev/null || return
        sleep 0.01
    done
    echo "0 0 4294967295" >"/proc/$pid/uid_map" && echo "0 0 4294967295" >"/proc/$pid/gid_map" ||
        fail "the user namespace's map was refused"
    echo go >"$gate"
}

started_or_gone() {
    process_gone || event_log_has "$home" "Startup Completed OK"
}

maintenance_running() {
    grep -qx 'OVP/Maintenance' /proc/"$pid"/task/*/comm 2>/dev/null
}

# The maintenance thread, started last, runs (the service runs whole), or
# was refused, or the service has ended.
maintenance_settled() {
    maintenance_running || event_log_has "$home" "Unable to start System Maintenance thread" || process_gone
}

# event_log_in_order <text...>: each text on a line of the event log, each
# on a line after the one before.
event_log_in_order() {
    local after=0 text at
    for text in "$@"; do
        at=$(cat "$home"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null | tail -n +"$((after + 1))" |
            grep -nF -m 1 -- "$text" | cut -d: -f1)
        [ -n "$at" ] || return 1
        after=$((after + at))
    done
}

output_has() {  # output_has <text>: in standard output or standard error
    cat "$home/stdout" "$home/stderr" 2>/dev/null | grep -qF -- "$1"
}

whole=false
web_endings=0
maintenance_endings=0
for limit in $(seq 1 64); do
    scenario="at most $limit threads"
    home=$(empty_home "limit-$limit")
    start_limited "$limit"
    wait_until 30 started_or_gone || fail "neither started nor ended within 30 s"
    if ! process_gone; then
        # Started: whole once its maintenance thread runs; it ends at once
        # when that thread is refused (it may still be on its way out).
        wait_until 30 maintenance_settled || fail "the maintenance thread neither ran nor was refused within 30 s"
        maintenance_running && whole=true
    fi
    own_child "$pid" && kill -INT "$pid"
    wait_until 20 process_gone || { own_child "$pid" && kill -KILL "$pid"; }
    wait "$pid"
    status=$?
    pid=
    expect "ends with status 0 (got $status): $(tail -n 3 "$home/stderr" 2>/dev/null | tr '\n' ' ')" [ "$status" = 0 ]
    expect "no abort" eval '! output_has "terminate called"'
    expect "the event log has the end" event_log_has "$home" "Exit Orvane Autopilot!"
    # A refused thread that ends the service: its refusal, then the line
    # saying the service ends for it, then the end.
    if event_log_has "$home" "Unable to start WebSocket Thread"; then
        web_endings=$((web_endings + 1))
        echo "at most $limit threads: the web server's thread refused"
        expect "the end is put down to the web server's thread" event_log_in_order \
            "Error: Unable to start WebSocket Thread" "Error: Autopilot already running - terminating" \
            "Exit Orvane Autopilot!"
    fi
    if event_log_has "$home" "Unable to start System Maintenance thread"; then
        maintenance_endings=$((maintenance_endings + 1))
        echo "at most $limit threads: the maintenance thread refused"
        expect "the end is put down to the maintenance thread" event_log_in_order \
            "Error: Unable to start System Maintenance thread" "Error: No System Maintenance thread - terminating" \
            "Exit Orvane Autopilot!"
    fi
    if [ "$limit" = 1 ]; then
        expect "the contact's thread refused, logged" event_log_has "$home" \
            "Error: Unable to start Contact Closure thread Resource temporarily unavailable"
        expect "the service went on past the contact" event_log_has "$home" "Loading configuration for Rudder module"
    fi
    $whole && break
done
scenario="the sweep"
expect "a limit let the service run whole" $whole
expect "a limit ended the service at the web server ($web_endings)" [ "$web_endings" -gt 0 ]
expect "a limit ended the service at the maintenance thread ($maintenance_endings)" [ "$maintenance_endings" -gt 0 ]
$whole && echo "the service ran whole with at most $limit threads"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
