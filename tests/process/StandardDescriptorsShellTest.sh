#!/bin/bash
# The service started with one of its standard descriptors closed, as daemons
# are sometimes started (`>&-`, `2>&-`, `<&-`): it starts, answers the web
# port, and stops on SIGINT with status 0. With standard error closed the
# event-log folder is also not writable, so the event log reports on standard
# error. Run as user 1000 with a fresh HOME, in a private network namespace.
# Usage: StandardDescriptorsShellTest.sh <ovpilot binary>.
# Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpilot binary>}

source "$(dirname "${BASH_SOURCE[0]}")/PrivateNetworkLib.sh"

source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"
one_service_work descriptors "$binary"

version_answered() {
    [ "$(timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081 &&
        printf "GET /?version=1 HTTP/1.0\r\n\r\n" >&3 && cat <&3' 2>/dev/null | tail -n 1)" = "Version 1.12.9" ]
}

run_scenario() {  # run_scenario <name> <closed descriptor: 0, 1 or 2> [unwritable]
    local closed=$2 home status
    scenario=$1
    home=$(empty_home "$1")
    if [ "${3:-}" = unwritable ]; then
        # The folder the event log writes to, owned by root and closed to the service's user.
        mkdir -p "$home/autopilot/logs/eventlogs"
        [ "$(id -u)" = 0 ] && chown 1000:1000 "$home/autopilot" "$home/autopilot/logs"
        chmod 555 "$home/autopilot/logs/eventlogs"
    fi
    case $closed in
    0) HOME=$home "${run_as[@]}" "$work/ovpilot" <&- >"$home/stdout" 2>"$home/stderr" & ;;
    1) HOME=$home "${run_as[@]}" "$work/ovpilot" >&- 2>"$home/stderr" </dev/null & ;;
    2) HOME=$home "${run_as[@]}" "$work/ovpilot" 2>&- >"$home/stdout" </dev/null & ;;
    esac
    pid=$!
    if ! wait_until 20 version_answered; then
        fail "?version=1 was not answered (service $(process_gone && echo ended || echo running))"
    else
        pass
    fi
    own_child "$pid" && kill -INT "$pid"
    wait_until 20 process_gone || { own_child "$pid" && kill -KILL "$pid"; }
    wait "$pid"
    status=$?
    pid=
    expect "stops with status 0 (got $status)" [ "$status" = 0 ]
    if [ "${3:-}" != unwritable ]; then
        expect "the event log has the stop" event_log_has "$home" "Exit Orvane Autopilot!"
    fi
}

run_scenario "standard output closed" 1
run_scenario "standard error closed" 2
run_scenario "standard error closed, event-log folder not writable" 2 unwritable
run_scenario "standard input closed" 0

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
