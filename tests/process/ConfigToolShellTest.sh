#!/bin/bash
# Runs the settings tool as a real process on fresh temporary homes: it
# refuses root, backs up on a home that has no archive yet, says why a backup
# failed, and no longer offers a reload that could not reach the service.
# Usage: ConfigToolShellTest.sh <ovpconfig binary>. Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpconfig binary>}
failures=0
passes=0

work=$(mktemp -d /tmp/ovpconfig-process-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL [$scenario]: $*"
    failures=$((failures + 1))
}
expect() {  # expect <description> <command...>
    local what=$1
    shift
    if "$@"; then passes=$((passes + 1)); else fail "$what"; fi
}

# As root the tool runs as user 1000, as the service does; unprivileged, as
# the caller.
as_user=()
if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null; then
        echo "SKIP: running as root and setpriv is missing"
        exit 77
    fi
    as_user=(setpriv --reuid=1000 --regid=1000 --clear-groups --)
fi
cp "$binary" "$work/ovpconfig" || exit 1
chmod 755 "$work" "$work/ovpconfig"

fresh_home() {  # fresh_home <name>: an empty home the tool's user owns
    local home=$work/$1
    mkdir -p "$home"
    [ "$(id -u)" = 0 ] && chown 1000:1000 "$home"
    echo "$home"
}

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

event_log_has() {  # event_log_has <home> <text>
    cat "$1"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null | grep -qF -- "$2"
}

runner=("${as_user[@]}")
scenario="backup on a fresh home"
home=$(fresh_home fresh)
run_tool "$home" backup mine
expect "exit status 0 (got $status: $err)" [ "$status" = 0 ]
expect "backup file in the new archive directory" compgen -G "$home/autopilot/config/archive/mine_*.dbbackup"
expect "event log written on the fresh home" event_log_has "$home" "Backup database to file mine"
expect "nothing on standard error ($err)" [ -z "$err" ]

scenario="backup failure names its reason"
home=$(fresh_home blocked)
mkdir -p "$home/autopilot/config"
: >"$home/autopilot/config/archive"
[ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home/autopilot"
run_tool "$home" backup mine
expect "exit status 1 (got $status)" [ "$status" = 1 ]
expect "the reason on standard error ($err)" \
    contains "$err" "ovpconfig: backup failed: Unable to open database backup file: Not a directory"
expect "no pointer to the event log ($err)" lacks "$err" "see the event log"

scenario="failed restore"
home=$(fresh_home restore)
run_tool "$home" restore missing.dbbackup
expect "exit status 1 (got $status)" [ "$status" = 1 ]
expect "failure on standard error ($err)" contains "$err" "ovpconfig: restore failed (see the event log)"
expect "the reason in the event log" event_log_has "$home" "Unable to locate backup file missing.dbbackup"

scenario="reload is not offered"
home=$(fresh_home reload)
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
    home=$(fresh_home root)
    runner=("${as_root[@]}")
    run_tool "$home" backup mine
    expect "exit status 1 (got $status)" [ "$status" = 1 ]
    expect "refusal on standard error ($err)" contains "$err" "ovpconfig: refusing to run as root"
    expect "no database made" [ ! -e "$home/autopilot/config/config.db" ]
    expect "nothing made in the home" [ -z "$(ls -A "$home" | grep -v '^out$\|^err$')" ]
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
