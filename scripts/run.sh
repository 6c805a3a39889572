#!/bin/bash
# Builds the service (Release, in build/) and runs it in the foreground.
# Stop it with Ctrl-C. The magnetic models of data/MagModel are copied into
# $HOME/autopilot/config/MagModel, where the variation looks for them, and the
# factory-default settings file the build makes into
# $HOME/autopilot/config/archive/config.default when none is there yet.
# The process it starts is recorded in $HOME/autopilot/run.pid for
# scripts/web.sh; a second run on the same HOME is refused.
set -euo pipefail
cd "$(dirname "$0")/.."

# As root the service gives up its rights to user 1000 early in start-up and
# keeps the HOME it was started with, so that HOME must belong to 1000.
if [ "$(id -u)" = 0 ]; then
    home="$PWD/run-home"
else
    home="$HOME"
fi

# One service per HOME: two would share one settings database, and each in its
# own network namespace the web port never shows the other. The lock stays
# with the service (the descriptor is inherited) until it ends.
mkdir -p "$home/autopilot"
exec 9>>"$home/autopilot/run.lock"
if ! flock -n 9; then
    echo "scripts/run.sh is already running the service with HOME=$home" \
        "(process $(cat "$home/autopilot/run.pid" 2>/dev/null || echo unknown));" \
        "stop it (Ctrl-C in its terminal) before starting another." >&2
    exit 1
fi

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOVPILOT_BUILD_TESTS=OFF -DOVPILOT_BUILD_BENCH=OFF
cmake --build build --target ovpilot factory_defaults ovpconfig -j"$(nproc)"

install_factory_defaults() {  # install_factory_defaults <home>
    local target=$1/autopilot/config/archive/config.default
    [ -e "$target" ] || cp build/config.default "$target"
}

mkdir -p "$home/autopilot/logs/eventlogs" "$home/autopilot/config/archive" "$home/autopilot/config/MagModel"
cp data/MagModel/*.wmm data/MagModel/*.wmm.cof "$home/autopilot/config/MagModel/"
install_factory_defaults "$home"
if [ "$(id -u)" = 0 ]; then
    if ! getent passwd 1000 >/dev/null; then
        echo "There is no user account with id 1000 on this machine."
        echo "Started as root, the service switches to that account and stops without it."
        echo "Create the account (for example: useradd -m -u 1000 pilot) or run this script as a normal user."
        exit 1
    fi
    chown -R 1000:1000 "$home"
    if ! setpriv --reuid=1000 --regid=1000 --clear-groups -- test -w "$home/autopilot/logs/eventlogs"; then
        echo "User 1000 cannot reach $home (a folder above it is closed to that user)."
        echo "Put the project where user 1000 can read it, or run this script as a normal user."
        exit 1
    fi
fi
export HOME="$home"

echo "Starting the Orvane Autopilot service with HOME=$HOME (event log in $HOME/autopilot/logs/eventlogs)."
echo "Stop it with Ctrl-C; query it with scripts/web.sh 'version=1'."
# This process becomes the service (as root) or the shell that holds its
# namespaces (otherwise): scripts/web.sh enters its network namespace.
echo $$ >"$HOME/autopilot/run.pid"
if [ -n "${OVPILOT_ON_UNIT:-}" ]; then
    # On the pilot's processor unit: the real internal network.
    exec build/ovpilot
fi
# Anywhere else the board multicast traffic (the drive and watchdog every
# 10 ms among it) must stay off this machine's network: the service runs in a
# private network namespace with lo as its internal interface.
if [ "$(id -u)" = 0 ]; then
    exec unshare -n bash -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && OVPILOT_INTERNAL_INTERFACE=lo exec build/ovpilot'
fi
# Not root: a user namespace gives the rights to set up lo; the service itself
# runs under a nested one with this user's own ids again. The shell stays, so
# that scripts/web.sh can enter the outer user namespace, which owns the network
# one; it leaves Ctrl-C to the service, passes SIGTERM and SIGHUP on and ends
# with the service's status.
exec unshare -rn bash -c '
    ip link set lo up && ip route add 224.0.0.0/4 dev lo || exit 1
    trap "" INT
    OVPILOT_INTERNAL_INTERFACE=lo unshare --map-user="$1" --map-group="$2" build/ovpilot &
    service=$!
    trap "kill -TERM $service" TERM
    trap "kill -HUP $service" HUP
    while true; do
        wait "$service"
        status=$?
        kill -0 "$service" 2>/dev/null || exit "$status"
    done' run "$(id -u)" "$(id -g)"
