#!/bin/bash
# Runs the service binary as a real process with a temporary HOME: start
# banner on standard output and in the event log, every component built
# ("Startup Completed OK") with the configuration defaults in the database,
# SIGUSR1 blocked in every thread, orderly stop on SIGINT, SIGHUP and SIGTERM
# with exit status 0 (also when the signal comes while the components are
# being built, and when a second one comes while shutting down), a setting
# changed over the web just before SIGTERM stored, an unfinished backup file
# removed at start-up, a restored alarm history of 200,000 "[" reported at
# each alarm and kept, a fresh empty HOME, and (as root) the drop to user
# 1000, with the event-log folders (and a day's file a second instance made
# before its drop) handed to that user; and a factory reset of a changed
# database to the factory-default file the build made.
# Usage: ServiceShellTest.sh <ovpilot binary> [<ovpconfig binary> <factory-default file>].
# Exit 0 pass, 1 fail, 77 skipped.
set -u

binary=${1:?usage: $0 <ovpilot binary> [<ovpconfig binary> <factory-default file>]}
config_tool=${2:-}
factory_file=${3:-}

# The service joins the board multicast group: it runs in a private network
# namespace of this script's own, with lo as its internal interface.
source "$(dirname "${BASH_SOURCE[0]}")/PrivateNetworkLib.sh"
stars='************************************************'
started_pids=()

work=$(mktemp -d /tmp/ovpilot-process-XXXXXX) || exit 1
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        own_child "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# As root the service would drop to user 1000 on its own; the ordinary
# scenarios run it under run_as, as user 1000 from the start.
source "$(dirname "${BASH_SOURCE[0]}")/ProcessTestLib.sh"
# A copy the service user can always reach, wherever the build tree lives.
cp "$binary" "$work/ovpilot" || exit 1
chmod 755 "$work" "$work/ovpilot"
if [ -n "$config_tool" ]; then
    cp "$config_tool" "$work/ovpconfig" || exit 1
    chmod 755 "$work/ovpconfig"
fi

new_home() {  # new_home <name>: prints the path of a fresh HOME for the service user
    local home=$work/${1:?}
    # Scenarios share names (the stop on SIGTERM and the SIGTERM scenario):
    # what an earlier one stored must not be read as this one's.
    rm -rf "$home"
    mkdir -p "$home/autopilot/logs/eventlogs"
    [ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home"
    echo "$home"
}

start_service() {  # start_service <home> [runner...]: sets $pid
    local home=$1
    shift
    HOME=$home "$@" "$work/ovpilot" >"$home/stdout" 2>"$home/stderr" </dev/null &
    pid=$!
    started_pids+=("$pid")
}

maintenance_running() {
    grep -qx 'OVP/Maintenance' /proc/"$pid"/task/*/comm 2>/dev/null
}

startup_completed() {  # startup_completed <home>: the banner that ends construction, and the maintenance thread
    event_log_has "$1" '** Startup Completed OK' && maintenance_running
}

# started <home>: waits for the end of start-up; false (with the reason
# recorded) when it does not come.
started() {
    local home=$1
    if ! wait_until 20 startup_completed "$home"; then
        fail "service did not complete start-up: $(cat "$home/stdout" "$home/stderr")"
        return 1
    fi
}

not_in_file() {  # not_in_file <text> <file>
    ! grep -qF "$1" "$2"
}

# wait_exit: sets $status to the exit status (128+N when killed by signal N).
wait_exit() {
    if ! wait_until 20 process_gone; then
        fail "process did not end"
        own_child "$pid" && kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
}

status_field() {  # status_field <pid or pid/task/tid> <field>
    awk -v f="$2:" '$1 == f { $1 = ""; sub(/^ /, ""); print }' /proc/"$1"/status
}

signal_bit_set() {  # signal_bit_set <hex mask> <signal number>
    (((16#$1 >> ($2 - 1)) & 1))
}

banner_ok() {  # the first four lines of standard output
    local home=$1
    [ "$(head -n 4 "$home/stdout")" = "$(printf '  \n %s\n ** Starting Orvane Autopilot V 1.12.9\n %s' "$stars" "$stars")" ]
}

# The banner on standard output, judged once the completion line has shown
# there: its own writer thread writes standard output, after the file.
banner_shown_ok() {  # banner_shown_ok <home>
    shows_within 10 ' ** Startup Completed OK' "$1/stdout" && banner_ok "$1"
}

log_lines() {  # the event-log lines without their time stamps, checked for the stamp format
    local home=$1
    cat "$home"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null |
        sed -n 's/^\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\]//p'
}

lines_in_order() {  # lines_in_order <file> <lines...>: each whole line found after the one before it
    local file=$1 line found at=0
    shift
    for line in "$@"; do
        found=$(WANT=$line awk -v start="$at" 'NR > start && $0 == ENVIRON["WANT"] { print NR; exit }' "$file")
        [ -n "$found" ] || return 1
        at=$found
    done
}

# Components log their own lines in between; these must come in this order.
log_ok() {  # log_ok <home> <expected lines...>
    local home=$1
    shift
    log_lines "$home" >"$home/eventlog.txt"
    lines_in_order "$home/eventlog.txt" "$@"
}

# Start banner, completion banner, shutdown, exit.
full_log_ok() {  # full_log_ok <home>
    log_ok "$1" "  " " $stars" " ** Starting Orvane Autopilot V 1.12.9" " $stars" \
        "  " " $stars" " ** Startup Completed OK" " $stars" "  " \
        " Shutting down Orvane Pilot" " Exit Orvane Autopilot!"
}

stdout_stop_ok() {  # the stop sequence on standard output
    local home=$1
    lines_in_order "$home/stdout" " ** Startup Completed OK" " Shutting down Orvane Pilot" " Exit Orvane Autopilot!" &&
        # The exit text ends in a line feed of its own, so an empty line follows it.
        [ "$(awk '$0 == " Exit Orvane Autopilot!" { getline next_line; print "[" next_line "]"; exit }' \
            "$home/stdout")" = "[]" ]
}

sql() {  # sql <home> <query>: read-only, waiting briefly for the service's own writes
    sqlite3 -readonly -cmd '.timeout 2000' "$1/autopilot/config/config.db" "$2"
}

# The store wrote its start-up defaults to the database: the table exists,
# holds rows, among them the version of this build.
config_defaults_written() {  # config_defaults_written <home>
    local rows
    rows=$(sql "$1" 'SELECT count(*) FROM tblConfig;') || return 1
    [ "${rows:-0}" -gt 0 ] &&
        [ "$(sql "$1" "SELECT value FROM tblConfig WHERE section = 'settings' COLLATE NOCASE AND key = 'version' COLLATE NOCASE;")" = 1.12.9 ]
}

# Every thread of the service (sanitizer helpers aside) blocks SIGUSR1. The
# data logger's thread that waits for it synchronously shows it unblocked while
# it waits (the kernel lifts the block for the wait), and counts as blocking.
sigusr1_blocked_everywhere() {
    local task name blocked found=0
    for task in /proc/"$pid"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        case $name in ovpilot | OVP* | Autopilot/*) ;; *) continue ;; esac
        # A thread that has ended since the listing can take no signal.
        blocked=$(status_field "$pid/task/${task##*/}" SigBlk 2>/dev/null) && [ -n "$blocked" ] || continue
        found=1
        signal_bit_set "$blocked" 10 && continue
        grep -q sigtimedwait "$task/wchan" 2>/dev/null || return 1
    done
    [ "$found" = 1 ]
}

# The service runs and is not on its way out, judged at once after a signal:
# a signal that ends the process marks its threads with SIGKILL as it is
# sent, and the main thread, once it has taken that, is exiting (flag 0x4 of
# its stat) until it has ended.
service_not_ending() {
    local stat pending
    own_child "$pid" || return 1
    stat=$(cat /proc/"$pid"/stat 2>/dev/null) || return 1
    # The fields after the name: state, parent, group, session, terminal, its group, flags.
    set -- ${stat##*) }
    case $1 in Z | X | x) return 1 ;; esac
    (($7 & 0x4)) && return 1
    pending=$(status_field "$pid" SigPnd) || return 1
    ! signal_bit_set "$pending" 9
}

stop_handlers_only() {  # SIGHUP, SIGINT and SIGTERM caught; SIGUSR1 and SIGQUIT not
    local caught
    caught=$(status_field "$pid" SigCgt)
    signal_bit_set "$caught" 1 && signal_bit_set "$caught" 2 && signal_bit_set "$caught" 15 &&
        ! signal_bit_set "$caught" 10 && ! signal_bit_set "$caught" 3
}

# hold_database <home>: another connection takes the configuration database
# (made if missing) and keeps it until release_database, so that the
# service's writes of settings fail and are tried again meanwhile.
hold_database() {
    local home=$1
    rm -f "$home/locked" "$home/release"
    printf 'BEGIN EXCLUSIVE;\n.shell touch %s/locked\n.shell while [ ! -e %s/release ]; do sleep 0.05; done\nCOMMIT;\n' \
        "$home" "$home" | "${run_as[@]}" sqlite3 "$home/autopilot/config/config.db" >/dev/null 2>&1 &
    holder=$!
    started_pids+=("$holder")
    if ! wait_until 10 [ -e "$home/locked" ]; then
        fail "could not lock the configuration database"
        release_database "$home"
        return 1
    fi
}

shutdown_logged_or_ended() {  # shutdown_logged_or_ended <home>
    event_log_has "$1" 'Shutting down Orvane Pilot' || process_gone
}

release_database() {  # release_database <home>
    touch "$1/release"
    wait "$holder" 2>/dev/null
}

run_stop_scenario() {  # run_stop_scenario <signal>
    local signal=$1 home
    scenario="stop on SIG$signal"
    home=$(new_home "$signal")
    start_service "$home" "${run_as[@]}"
    started "$home" || return
    expect "start banner on standard output" banner_shown_ok "$home"
    if command -v sqlite3 >/dev/null; then
        expect "configuration defaults in autopilot/config/config.db" config_defaults_written "$home"
    else
        echo "SKIP [$scenario]: sqlite3 command missing; configuration database not checked"
    fi
    expect "SIGUSR1 blocked in every thread" sigusr1_blocked_everywhere
    expect "only SIGINT, SIGHUP and SIGTERM have a handler" stop_handlers_only

    # SIGUSR1 stays pending instead of ending the process.
    kill -USR1 "$pid"
    expect "SIGUSR1 leaves the service running" service_not_ending

    # A second stop signal while shutting down changes nothing. The shutdown
    # takes some milliseconds only; here it is held open for seconds: a
    # setting changed over the web while another connection holds the
    # database is still queued, and the shutdown tries its write again.
    if ! command -v curl >/dev/null || ! command -v sqlite3 >/dev/null; then
        echo "SKIP [$scenario]: curl or sqlite3 missing; no second signal while shutting down"
        kill -"$signal" "$pid"
    elif hold_database "$home"; then
        curl -s --http1.0 --max-time 10 'http://127.0.0.1:8081/?ruddertiming=1' >/dev/null
        kill -"$signal" "$pid"
        if wait_until 20 shutdown_logged_or_ended "$home" && event_log_has "$home" 'Shutting down Orvane Pilot'; then
            own_child "$pid" && kill -"$signal" "$pid"
            # main writes its exit line at once: not there, the second signal
            # came before the service ended.
            if event_log_has "$home" 'Exit Orvane Autopilot!'; then
                echo "SKIP [$scenario]: the shutdown ended before the second signal could be sent"
            fi
        else
            fail "no shutdown logged after SIG$signal"
        fi
        release_database "$home"
    else
        kill -"$signal" "$pid"
    fi
    wait_exit
    expect "exit status 0 after SIG$signal (got $status)" [ "$status" = 0 ]
    expect "completion, shutdown then exit on standard output" stdout_stop_ok "$home"
    expect "event log holds both banners, shutdown and exit in order" full_log_ok "$home"
    expect "nothing on standard error" [ ! -s "$home/stderr" ]
}

stored_pilot_mode() {  # stored_pilot_mode <home>
    sql "$1" "SELECT value FROM tblConfig WHERE section = 'autopilot' COLLATE NOCASE AND key = 'pilotmode' COLLATE NOCASE;"
}

# What kill, service managers and container runtimes send: SIGTERM stops in
# order as SIGINT does. A setting changed over the web just before (rudder
# timing stores the pilot mode -2) is written before the service ends.
run_sigterm_scenario() {
    local home reply
    scenario="SIGTERM"
    if ! command -v curl >/dev/null || ! command -v sqlite3 >/dev/null; then
        echo "SKIP [$scenario]: curl or sqlite3 missing"
        return
    fi
    home=$(new_home TERM)
    # A backup killed while writing left its partial file: start-up removes it.
    mkdir -p "$home/autopilot/config/archive"
    printf '\r\n[alpha]\r\nkey=cut sh' >"$home/autopilot/config/archive/daily_01_12_2026.dbbackup.partial"
    touch -d '1 hour ago' "$home/autopilot/config/archive/daily_01_12_2026.dbbackup.partial"
    [ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home/autopilot/config"
    start_service "$home" "${run_as[@]}"
    started "$home" || return
    expect "the unfinished backup file is gone" [ ! -e "$home/autopilot/config/archive/daily_01_12_2026.dbbackup.partial" ]
    expect "pilot mode not yet rudder timing" [ "$(stored_pilot_mode "$home")" != -2 ]
    reply=$(curl -s --http1.0 --max-time 10 'http://127.0.0.1:8081/?ruddertiming=1')
    kill -TERM "$pid"
    wait_exit
    expect "rudder timing answered (got: $reply)" [ -n "$reply" ]
    expect "exit status 0 after SIGTERM (got $status)" [ "$status" = 0 ]
    expect "completion, shutdown then exit on standard output" stdout_stop_ok "$home"
    expect "event log holds both banners, shutdown and exit in order" full_log_ok "$home"
    expect "the pilot mode set just before is stored (got $(stored_pilot_mode "$home"))" \
        [ "$(stored_pilot_mode "$home")" = -2 ]
}

supplementary_groups_of() {  # sorted group ids
    tr ' ' '\n' <<<"$1" | grep . | sort -n | tr '\n' ' '
}

run_root_drop_scenario() {
    local home account expected_groups
    scenario="drop from root"
    account=$(getent passwd 1000 | cut -d: -f1)
    if [ -z "$account" ]; then
        echo "SKIP [$scenario]: no account with user id 1000"
        return
    fi
    home=$(new_home root)
    start_service "$home"
    started "$home" || return
    expect "real, effective and saved user id 1000" [ "$(status_field "$pid" Uid | tr -s '\t ' ' ')" = "1000 1000 1000 1000" ]
    expect "real, effective and saved group id 1000" [ "$(status_field "$pid" Gid | tr -s '\t ' ' ')" = "1000 1000 1000 1000" ]
    expected_groups=$(supplementary_groups_of "$(id -G "$account")")
    expect "the groups of account $account" \
        [ "$(supplementary_groups_of "$(status_field "$pid" Groups)")" = "$expected_groups" ]
    kill -INT "$pid"
    wait_exit
    expect "exit status 0 (got $status)" [ "$status" = 0 ]
    # The file was made by root before the drop; its mode lets user 1000 go on writing.
    expect "shutdown lines written after the drop" full_log_ok "$home"
}

# On an empty HOME the service makes its folders: the event log holds every
# line from the start banner on, and nothing is reported on standard error.
run_fresh_home_scenario() {
    local home
    scenario="fresh home"
    home=$(empty_home fresh)
    start_service "$home" "${run_as[@]}"
    started "$home" || return
    kill -INT "$pid"
    wait_exit
    expect "exit status 0 (got $status)" [ "$status" = 0 ]
    expect "event log holds both banners, shutdown and exit in order" full_log_ok "$home"
    expect "nothing on standard error: $(cat "$home/stderr")" [ ! -s "$home/stderr" ]
}

owned_by_service_user() {  # owned_by_service_user <path>
    [ "$(stat -c %u:%g "$1")" = 1000:1000 ]
}

# Started as root on an empty HOME: the event-log folders made before the drop
# belong to user 1000 afterwards, so the file of the next UTC day can be made.
run_root_fresh_home_scenario() {
    local home folder
    scenario="drop from root on a fresh home"
    if [ -z "$(getent passwd 1000)" ]; then
        echo "SKIP [$scenario]: no account with user id 1000"
        return
    fi
    home=$(empty_home rootfresh)
    start_service "$home"
    started "$home" || return
    for folder in autopilot autopilot/logs autopilot/logs/eventlogs; do
        expect "$folder owned by user 1000" owned_by_service_user "$home/$folder"
    done
    expect "user 1000 can make the next day's file" \
        setpriv --reuid=1000 --regid=1000 --clear-groups -- touch "$home/autopilot/logs/eventlogs/EventLog_next.log"
    kill -INT "$pid"
    wait_exit
    expect "exit status 0 (got $status)" [ "$status" = 0 ]
    expect "event log holds both banners, shutdown and exit in order" full_log_ok "$home"
}

# A stop signal that arrives while the components are being built is kept:
# the service completes start-up, then stops at once. Another connection holds
# the configuration database locked, so the store's start-up writes retry and
# construction lasts long enough to be hit.
run_signal_during_construction_scenario() {
    local home
    scenario="SIGINT during construction"
    if ! command -v sqlite3 >/dev/null; then
        echo "SKIP [$scenario]: sqlite3 command missing"
        return
    fi
    home=$(new_home construction)
    mkdir -p "$home/autopilot/config"
    [ "$(id -u)" = 0 ] && chown 1000:1000 "$home/autopilot/config"
    hold_database "$home" || return

    start_service "$home" "${run_as[@]}"
    # main installs the handlers before it writes the banner.
    if ! shows_within 20 'Starting Orvane Autopilot' "$home/stdout"; then
        fail "no start banner: $(cat "$home/stdout" "$home/stderr")"
        release_database "$home"
        return
    fi
    kill -INT "$pid"
    # main writes the completion line at once: not there after the signal
    # was sent, the signal came during construction.
    local completed_before=no
    event_log_has "$home" '** Startup Completed OK' && completed_before=yes
    release_database "$home"
    if [ "$completed_before" = yes ]; then
        echo "SKIP [$scenario]: start-up completed before the signal could be sent"
        kill -INT "$pid"
        wait_exit
        return
    fi

    wait_exit
    expect "exit status 0 after SIGINT during construction (got $status)" [ "$status" = 0 ]
    expect "start-up completed, then shutdown and exit" full_log_ok "$home"
}

# A second instance while the first runs: it finds the web port taken, says
# so and exits with 0 before it builds anything (no settings database of its
# own, no board traffic); the first keeps its port and answers on it.
run_second_instance_scenario() {
    local first_home second_home first_pid reply
    scenario="second instance"
    first_home=$(new_home first)
    second_home=$(new_home second)
    start_service "$first_home" "${run_as[@]}"
    first_pid=$pid
    started "$first_home" || return
    start_service "$second_home" "${run_as[@]}"
    wait_exit
    expect "second instance exits with 0 (got $status)" [ "$status" = 0 ]
    expect "second instance names the taken port" \
        grep -qF 'Error: Unable to bind web socket: Address already in use' "$second_home/stdout"
    expect "second instance says another runs, then exits" lines_in_order "$second_home/stdout" \
        ' Error: Autopilot already running - terminating ' ' Exit Orvane Autopilot!' ''
    expect "second instance built nothing" not_in_file 'Startup Completed' "$second_home/stdout"
    expect "second instance made no settings database" [ ! -e "$second_home/autopilot/config/config.db" ]
    if command -v curl >/dev/null; then
        reply=$(curl -s -i --http1.0 --max-time 10 'http://127.0.0.1:8081/?version=1')
        expect "the first still answers on its port (got: $reply)" \
            [ "$reply" = "$(printf 'HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\nVersion 1.12.9')" ]
    fi
    pid=$first_pid
    kill -INT "$pid"
    wait_exit
    expect "first instance stops with 0 (got $status)" [ "$status" = 0 ]
}

day_files() {  # day_files <home>: the event-log files, one a line
    ls "$1"/autopilot/logs/eventlogs/EventLog_*.log 2>/dev/null
}

# A second instance started as root on a new day (no file for the day yet)
# writes its banner and its refusal, then stops at the taken port: the file it
# made goes to user 1000 all the same, so the service already running as 1000
# goes on logging into it.
run_root_second_instance_scenario() {
    local home first second file
    scenario="second instance as root on a new day"
    if [ -z "$(getent passwd 1000)" ]; then
        echo "SKIP [$scenario]: no account with user id 1000"
        return
    fi
    home=$(new_home second)
    start_service "$home" "${run_as[@]}"
    first=$pid
    started "$home" || return
    rm -f "$home"/autopilot/logs/eventlogs/EventLog_*.log
    HOME=$home "$work/ovpilot" >"$home/stdout2" 2>"$home/stderr2" </dev/null &
    second=$!
    started_pids+=("$second")
    pid=$second
    wait_exit
    expect "the second instance stops at the taken port with 0 (got $status)" [ "$status" = 0 ]
    expect "the second instance says another runs" grep -qF 'Autopilot already running - terminating' "$home/stdout2"
    file=$(day_files "$home" | head -n 1)
    expect "the day's file exists" [ -n "$file" ]
    [ -n "$file" ] && expect "the day's file belongs to user 1000 ($(stat -c %u:%g "$file"))" owned_by_service_user "$file"
    pid=$first
    kill -INT "$pid"
    wait_exit
    expect "exit status 0 of the first instance (got $status)" [ "$status" = 0 ]
    expect "the first instance logged its shutdown into the day's file" event_log_has "$home" 'Shutting down Orvane Pilot'
}

# The factory-default file, put into the archive as scripts/run.sh does, resets
# a changed database: the changes are gone, the kept settings stay, and the
# service starts on the result.
run_factory_reset_scenario() {
    local home
    scenario="factory reset"
    if [ -z "$config_tool" ] || [ -z "$factory_file" ]; then
        echo "SKIP [$scenario]: no settings tool or factory-default file given"
        return
    fi
    if ! command -v sqlite3 >/dev/null; then
        echo "SKIP [$scenario]: sqlite3 command missing"
        return
    fi
    home=$(new_home reset)
    mkdir -p "$home/autopilot/config/archive"
    cp "$factory_file" "$home/autopilot/config/archive/config.default"
    [ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home/autopilot/config"
    start_service "$home" "${run_as[@]}"
    started "$home" || return
    kill -INT "$pid"
    wait_exit

    HOME=$home "${run_as[@]}" sqlite3 "$home/autopilot/config/config.db" \
        "UPDATE tblConfig SET value = 'Changed' WHERE section = 'nmea1' COLLATE NOCASE AND key = 'name' COLLATE NOCASE;
         DELETE FROM tblConfig WHERE section = 'autopilot' COLLATE NOCASE;
         INSERT INTO tblConfig (section, key, value) VALUES ('autopilot', 'pilotmode', '3');
         INSERT INTO tblConfig (section, key, value) VALUES ('settings', 'serialnumber', 'SN-42');"
    expect "the database was changed" [ "$(sql "$home" "SELECT value FROM tblConfig WHERE section = 'nmea1' COLLATE NOCASE AND key = 'name' COLLATE NOCASE;")" = Changed ]

    local reset_status
    HOME=$home "${run_as[@]}" "$work/ovpconfig" factory-reset >"$home/reset.out" 2>&1
    reset_status=$?
    expect "factory reset succeeds: $(cat "$home/reset.out")" [ "$reset_status" = 0 ]
    expect "a changed default is back" [ "$(sql "$home" "SELECT value FROM tblConfig WHERE section = 'nmea1' COLLATE NOCASE AND key = 'name' COLLATE NOCASE;")" = 'OVP Port 1' ]
    expect "a setting the defaults do not hold (the stored pilot mode) is gone" [ -z "$(sql "$home" "SELECT value FROM tblConfig WHERE section = 'autopilot' COLLATE NOCASE;")" ]
    expect "the unit's serial number is kept" [ "$(sql "$home" "SELECT value FROM tblConfig WHERE section = 'settings' COLLATE NOCASE AND key = 'serialnumber' COLLATE NOCASE;")" = SN-42 ]

    start_service "$home" "${run_as[@]}"
    started "$home" || return
    kill -INT "$pid"
    wait_exit
    expect "exit status 0 after the reset (got $status)" [ "$status" = 0 ]
}

stored_history_length() {  # stored_history_length <home>
    sql "$1" "SELECT length(value) FROM tblConfig WHERE section = 'alarms' COLLATE NOCASE AND key = 'history' COLLATE NOCASE;"
}

# A backup file whose alarm history is 200,000 "[" (once the end of the
# service at its first alarm, and again after every restart) is restored with
# the settings tool; the running service reports the history at each alarm,
# keeps it unchanged and goes on answering.
run_restored_alarm_history_scenario() {
    local home archive restore_status reply
    scenario="restored alarm history"
    if [ -z "$config_tool" ] || ! command -v curl >/dev/null || ! command -v sqlite3 >/dev/null; then
        echo "SKIP [$scenario]: no settings tool, curl or sqlite3"
        return
    fi
    home=$(new_home history)
    archive=$home/autopilot/config/archive
    mkdir -p "$archive"
    { printf '\r\n[alarms]\r\ndisengage=false\r\nhistory='; head -c 200000 /dev/zero | tr '\0' '['; printf '\r\n'; } \
        >"$archive/crash.dbbackup"
    [ "$(id -u)" = 0 ] && chown -R 1000:1000 "$home/autopilot"
    HOME=$home "${run_as[@]}" "$work/ovpconfig" restore crash.dbbackup >"$home/restore.out" 2>&1
    restore_status=$?
    expect "the settings tool restores the file ($(cat "$home/restore.out"))" [ "$restore_status" = 0 ]
    expect "the history is stored as restored" [ "$(stored_history_length "$home")" = 200000 ]

    local round
    for round in 1 2; do
        start_service "$home" "${run_as[@]}"
        started "$home" || return
        curl -s --http1.0 --max-time 10 'http://127.0.0.1:8081/?alarmtest=1' >/dev/null
        expect "round $round: the malformed history is reported" \
            wait_until 10 event_log_has "$home" 'Alarm History not in JSON format'
        reply=$(curl -s --http1.0 --max-time 10 'http://127.0.0.1:8081/?version=1')
        expect "round $round: still answering after the alarm (got: $reply)" [ "$reply" = 'Version 1.12.9' ]
        kill -INT "$pid"
        wait_exit
        expect "round $round: exit status 0 (got $status)" [ "$status" = 0 ]
        expect "round $round: the history is left unchanged" [ "$(stored_history_length "$home")" = 200000 ]
    done
}

run_stop_scenario INT
run_stop_scenario HUP
run_stop_scenario TERM
run_sigterm_scenario
run_signal_during_construction_scenario
run_fresh_home_scenario
run_second_instance_scenario
run_factory_reset_scenario
run_restored_alarm_history_scenario
if [ "$(id -u)" = 0 ]; then
    run_root_drop_scenario
    run_root_fresh_home_scenario
    run_root_second_instance_scenario
fi

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
