#!/bin/bash
# Sends one query to the web port (8081) of the service that scripts/run.sh
# started and prints the reply, e.g. scripts/web.sh 'version=1'.
# Run it as the user who ran scripts/run.sh (root for a run started as root).
# It enters the service's private network namespace (and, for an ordinary
# user, the user namespace that owns it); with OVPILOT_ON_UNIT=1 there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# != 1 ] || [ "$1" = --help ]; then
    echo "usage: scripts/web.sh QUERY   (for example: scripts/web.sh 'version=1')"
    [ "${1:-}" = --help ] && exit 0
    exit 2
fi
query=$1

# The same HOME as scripts/run.sh chose.
if [ "$(id -u)" = 0 ]; then
    home="$PWD/run-home"
else
    home="$HOME"
fi
pid_file=$home/autopilot/run.pid
lock=$home/autopilot/run.lock

pid=$(cat "$pid_file" 2>/dev/null || true)
# run.sh holds the lock for as long as its service runs, so a pid file it left
# behind is never taken for a process that reuses the number.
if [ -z "$pid" ] || [ ! -e "/proc/$pid" ] || flock -n -s "$lock" true 2>/dev/null; then
    echo "No service started by scripts/run.sh is running with HOME=$home." >&2
    exit 1
fi

enter=()
if [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
    if [ "$(id -u)" != 0 ] && [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ]; then
        enter=(nsenter --preserve-credentials -U -n -t "$pid" --)
    else
        enter=(nsenter -n -t "$pid" --)
    fi
fi
# Most replies end without a line feed: one is added where it is missing, so
# that the shell's prompt starts on a line of its own.
"${enter[@]}" curl -sS -g --max-time 10 "http://127.0.0.1:8081/?$query" | sed -e '$a\'
