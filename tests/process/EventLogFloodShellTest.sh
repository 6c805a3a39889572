#!/bin/bash
# Hostile web clients against the event log: the built service runs as a
# process in a private network namespace, and 8 clients on loopback repeat a
# refused backup request (a 7,000-character name ending in %20) for a few
# seconds. Neither the day's event-log file nor standard output may grow by
# more than 1 MB (the bound for any minute); each refused line shows the name
# cut; no backup is written. The figures are printed for the notes.
# Usage: EventLogFloodShellTest.sh <ovpilot binary> [<seconds>].
# Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpilot binary> [<seconds>]}
seconds=${2:-5}
clients=8
bound=$((1024 * 1024))

source "$(dirname "${BASH_SOURCE[0]}")/PrivateNetworkLib.sh"
scenario=flood

source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"
one_service_work flood "$binary"

home=$(empty_home home)
HOME=$home "${run_as[@]}" "$work/ovpilot" >"$home/stdout" 2>"$home/stderr" </dev/null &
pid=$!

not_grep() {  # not_grep <text> <files...>
    ! grep -qF -- "$1" "${@:2}"
}
log_size() {  # the bytes of every event-log file
    cat "$home"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null | wc -c
}
started() {
    event_log_has "$home" '** Startup Completed OK' && grep -qx 'OVP/Maintenance' /proc/"$pid"/task/*/comm 2>/dev/null
}
if ! wait_until 20 started; then
    echo "FAIL: service did not complete start-up: $(cat "$home/stdout" "$home/stderr")"
    exit 1
fi
# The start-up lines are not measured: standard output has its own writer
# thread, behind the file's.
if ! shows_within 10 '** Startup Completed OK' "$home/stdout"; then
    echo "FAIL: the completion line did not reach standard output: $(cat "$home/stdout" "$home/stderr")"
    exit 1
fi

name="$(printf 'n%.0s' $(seq 6997))%20"
request="GET /?dbbackup=1&name=$name HTTP/1.0"$'\r\n\r\n'

# One client: a connection per request, the reply read to its end, until the
# time is up; prints its count of requests answered.
client() {
    local until=$1 count=0 line
    while [ "$EPOCHSECONDS" -lt "$until" ]; do
        exec 3<>/dev/tcp/127.0.0.1/8081 || continue
        printf '%s' "$request" >&3
        while IFS= read -r -u 3 line || [ -n "$line" ]; do
            [[ $line == "Error: Configuration Backup Failed"* ]] && count=$((count + 1))
            line=
        done
        exec 3<&-
    done
    echo "$count"
}

log_before=$(log_size)
out_before=$(wc -c <"$home/stdout")
until=$((EPOCHSECONDS + seconds))
for i in $(seq "$clients"); do
    client "$until" >"$work/count$i" &
done
wait $(jobs -p | grep -vx "$pid")
answered=$(cat "$work"/count* | awk '{ n += $1 } END { print n + 0 }')

# Measured once the service has ended: standard output's writer may be up
# to its queue's megabyte behind the answers, and a count read before it
# has caught up would pass a flood that is not held back. The exit line,
# queued after every line of the flood, shows that it has.
kill -INT "$pid"
wait_until 20 process_gone || { own_child "$pid" && kill -KILL "$pid"; }
wait "$pid"
status=$?
pid=
log_growth=$(($(log_size) - log_before))
out_growth=$(($(wc -c <"$home/stdout") - out_before))

echo "refused backup requests answered: $answered by $clients clients in ${seconds} s"
echo "event-log file growth: $log_growth bytes; standard output growth: $out_growth bytes (the stop's lines included)"

expect "the service stops with 0 after the flood (got $status)" [ "$status" = 0 ]
expect "standard output was written up to the exit line" grep -qF ' Exit Orvane Autopilot!' "$home/stdout"
expect "the clients were answered ($answered refusals)" [ "$answered" -ge 100 ]
expect "the event-log file grew by at most 1 MB (grew $log_growth)" [ "$log_growth" -le "$bound" ]
expect "standard output grew by at most 1 MB (grew $out_growth)" [ "$out_growth" -le "$bound" ]
expect "the refused name is logged cut" event_log_has "$home" "$(printf 'n%.0s' $(seq 64))...(cut, 6998 bytes)"
expect "the refused name reaches standard output cut" grep -qF "$(printf 'n%.0s' $(seq 64))...(cut, 6998 bytes)" "$home/stdout"
expect "no line holds more of the name than the cut" \
    not_grep "$(printf 'n%.0s' $(seq 65))" "$home"/autopilot/logs/eventlogs/EventLog_*.log "$home/stdout"
expect "no backup was written" [ -z "$(ls -A "$home/autopilot/config/archive" 2>/dev/null | grep -v '^config.default$')" ]

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
