#!/bin/bash
# Runs the settings tool as a real process on fresh temporary homes: it
# refuses root, backs up on a home that has no archive yet, says why a backup
# failed, and no longer offers a reload that could not reach the service.
# Usage: ConfigToolShellTest.sh <ovpconfig binary>. Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpconfig binary>}

work=$(mktemp -d /tmp/ovpconfig-process-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

# As root the tool runs under run_as, as user 1000 like the service.
source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"
cp "$binary" "$work/ovpconfig" || exit 1
chmod 755 "$work" "$work/ovpconfig"

run_tool() {  # run_tool <home> <arguments...>: runs under "${runner[@]}"; sets $status, $err
    local home=$1
    shift
    HOME=$home "${runner[@]}" "$work/ovpconfig" "$@" >"$home/out" 2>"$home/err" </dev/null
    status=$?
    err=$(cat "$home/err")
}

contains() {  # contains <text> <part>
    [[ $1 == *"$2"* ]]
}
lacks() {  # lacks <text> <part>
    [[ $1 != *"$2"* ]]
}

runner=("${run_as[@]}")
scenario="backup on a fresh home"
home=$(empty_home fresh)
run_tool "$home" backup mine
expect "exit status 0 (got $status: $err)" [ "$status" = 0 ]
expect "backup file in the new archive directory" compgen -G "$home/autopilot/config/archive/mine_*.dbbackup"
expect "event log written on the fresh home" event_log_has "$home" "Backup database to file mine"
expect "nothing on standard error ($err)" [ -z "$err" ]

scenario="backup failure names its reason"
home=$(empty_home blocked)
mkdir -p "$home/autopilot/config"
: >"$home/autopilot/config/archive"
[ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home/autopilot"
run_tool "$home" backup mine
expect "exit status 1 (got $status)" [ "$status" = 1 ]
expect "the reason on standard error ($err)" \
    contains "$err" "ovpconfig: backup failed: Unable to open database backup file: Not a directory"
expect "no pointer to the event log ($err)" lacks "$err" "see the event log"

scenario="failed restore"
home=$(empty_home restore)
run_tool "$home" restore missing.dbbackup
expect "exit status 1 (got $status)" [ "$status" = 1 ]
expect "failure on standard error ($err)" contains "$err" "ovpconfig: restore failed (see the event log)"
expect "the reason in the event log" event_log_has "$home" "Unable to locate backup file missing.dbbackup"

scenario="reload is not offered"
home=$(empty_home reload)
run_tool "$home" reload heading
expect "usage, exit status 2 (got $status)" [ "$status" = 2 ]
expect "usage without reload ($err)" [ "$err" = "usage: ovpconfig backup NAME | restore NAME | factory-reset" ]
expect "no database made" [ ! -e "$home/autopilot/config/config.db" ]

# Root is refused before anything is made. Unprivileged, a user namespace
# gives the tool user id 0 without any rights over the files.
scenario="run as root"
as_root=()
if [ "$(id -u)" != 0 ]; then
    if ! unshare -r true 2>/dev/null; then
        echo "SKIP [$scenario]: not root and no user namespace"
        as_root=(skip)
    else
        as_root=(unshare -r)
    fi
fi
if [ "${as_root[*]}" != skip ]; then
    home=$(empty_home root)
    runner=("${as_root[@]}")
    run_tool "$home" backup mine
    expect "exit status 1 (got $status)" [ "$status" = 1 ]
    expect "refusal on standard error ($err)" contains "$err" "ovpconfig: refusing to run as root"
    expect "no database made" [ ! -e "$home/autopilot/config/config.db" ]
    expect "nothing made in the home" [ -z "$(ls -A "$home" | grep -v '^out$\|^err$')" ]
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
