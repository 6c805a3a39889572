#!/bin/bash
# Checks how .ci/run holds its sessions, on a copy of it in a folder of its own
# whose packages, builds, tests and fuzz runs are stand-ins of a moment:
#   ended  - the builds end before the first real-time tests: their session is
#            never stopped, continued or ended after, its id being free then
#            for another process to have; every fuzz target runs;
#   held   - the builds still run at the real-time tests: they are stopped
#            while those run, and continued after;
#   TERM, HUP - sent to .ci/run's pid alone, not its process group, during the
#            Debug build: within 5 s nothing is left of its foreground work (a
#            pipeline, a child, a job in a process group of its own as Ninja
#            starts them) nor of its builds.
# Run by scripts/hold-session-test.sh. A few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dir=$(mktemp -d)
# Every process of a copy run carries this in its environment.
marker=CI_RUN_TEST_DIR=$dir
# Pids of the processes left of the copy runs, ended ones not counted.
left() {
    local file pid
    for file in $(grep -lzxF "$marker" /proc/[0-9]*/environ 2>/dev/null || true); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == [ZX]* ]] || echo "$pid"
    done
}
none_left() {
    [ -z "$(left)" ]
}
cleanup() {
    status=$?
    trap '' HUP INT TERM
    local pids
    mapfile -t pids < <(left)
    [ ${#pids[@]} = 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "ci-run-test: $*" >&2
    exit 1
}
# Waits up to $1 seconds for a condition (a command); false after.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -le "$deadline" ] || return 1
        sleep 0.05
    done
}

tree=$dir/tree
mkdir -p "$tree/.ci" "$tree/scripts" "$tree/fuzz" "$dir/bin" "$dir/tmp"
cp .ci/run "$tree/.ci/run"
for source in fuzz/*Fuzz.cpp; do
    : >"$tree/$source"
done
for name in deps compile-alone hold-session-test; do
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/$name.sh"
done
# Every call into the stop script, in a log.
cat >"$tree/scripts/hold-session.sh" <<EOF
#!/bin/sh
echo "\$*" >>"\$CI_RUN_TEST_DIR/hold.log"
exec "$root/scripts/hold-session.sh" "\$@"
EOF
# Stands for scripts/test.sh: in "held", waits for the ASan build to start;
# in "ended", for the builds to end; in "signal", runs on until ended, with a
# child and a job in a process group of its own. Each wait is bounded at 60 s:
# the builds run at idle priority and, beside other work, may wait long for a
# processor.
cat >"$tree/scripts/test.sh" <<'EOF'
#!/bin/bash
set -eu
d=$CI_RUN_TEST_DIR
case $CI_RUN_TEST_MODE in
held)
    for ((i = 0; i < 1200; i++)); do
        [ ! -e "$d/asan-running" ] || break
        sleep 0.05
    done
    ;;
ended)
    for ((i = 0; i < 1200; i++)); do
        ! compgen -G "$d/tmp/*/fuzz.status" >/dev/null || break
        sleep 0.05
    done
    ;;
signal)
    sleep 300 &
    bash -c 'set -m; sleep 300 & echo $! >"$1/job.pid"; wait' job "$d" &
    for ((i = 0; i < 1200; i++)); do
        [ ! -s "$d/job.pid" ] || [ ! -e "$d/asan-running" ] || break
        sleep 0.05
    done
    touch "$d/ready"
    wait
    ;;
esac
echo "Built in 1 s, tested in 1 s on 1 CPUs."
EOF
# Stands for cmake: the fuzz build leaves fuzz programs that pass; the
# ASan build runs on in "signal" and until released in "held".
cat >"$dir/bin/cmake" <<'EOF'
#!/bin/bash
set -eu
d=$CI_RUN_TEST_DIR
case " $* " in
*" --build build-fuzz "*)
    mkdir -p build-fuzz/fuzz
    for target in "$@"; do
        if [[ $target == fuzz_* ]]; then
            printf '#!/bin/sh\necho "$0 $*" >>"$CI_RUN_TEST_DIR/fuzzed"\n' >"build-fuzz/fuzz/$target"
            chmod +x "build-fuzz/fuzz/$target"
        fi
    done
    ;;
*" --build build-asan "*)
    echo $$ >"$d/asan.pid"
    touch "$d/asan-running"
    case $CI_RUN_TEST_MODE in
    signal) sleep 300 ;;
    held)
        for ((i = 0; i < 400; i++)); do
            [ ! -e "$d/released" ] || break
            sleep 0.05
        done
        ;;
    esac
    ;;
esac
EOF
# Stands for ctest: lists no test; in "held", the real-time tests of the
# Debug build write the state of the ASan build and release it.
cat >"$dir/bin/ctest" <<'EOF'
#!/bin/bash
set -eu
d=$CI_RUN_TEST_DIR
case " $* " in
*" -N "*) echo "Total Tests: 0" ;;
*" --test-dir build-test "*" -L realtime "*)
    if [ "$CI_RUN_TEST_MODE" = held ]; then
        ps -o stat= -p "$(cat "$d/asan.pid")" | cut -c1 >"$d/asan-state"
        touch "$d/released"
    fi
    ;;
esac
EOF
chmod +x "$tree/.ci/run" "$tree"/scripts/*.sh "$dir/bin/cmake" "$dir/bin/ctest"

# Starts the copy in the background, in the given mode; its pid in run.
start_run() {
    rm -rf "${dir:?}/tmp" "$dir/hold.log" "$dir/fuzzed" "$dir/ready" "$dir/job.pid" "$dir"/asan-* "$dir/released"
    mkdir "$dir/tmp"
    # With the signals' defaults, as the real run gets them, even when this
    # check was started with one ignored (under nohup, say): a shell cannot
    # take a signal ignored when it started.
    env --default-signal=HUP,INT,TERM "$marker" CI_RUN_TEST_MODE="$1" TMPDIR="$dir/tmp" PATH="$dir/bin:$PATH" \
        "$tree/.ci/run" >"$dir/run.log" 2>&1 &
    run=$!
}
# Waits up to 60 s for the copy to end; its status in run_status.
wait_run() {
    wait_for 60 none_left || fail "the copy of .ci/run ($1) did not end within 60 s: $(cat "$dir/run.log")"
    run_status=0
    wait "$run" || run_status=$?
}
calls() {
    grep -E '^(stop|continue|end) ' "$dir/hold.log" || true
}

start_run ended
wait_run ended
[ "$run_status" = 0 ] || fail "the copy of .ci/run failed ($run_status): $(cat "$dir/run.log")"
[ -z "$(calls)" ] || fail "the builds' session was signalled after they had ended:" $'\n'"$(calls)"
fuzzed=$(grep -c -- '-max_total_time=' "$dir/fuzzed" 2>/dev/null || true)
[ "${fuzzed:-0}" = "$(find fuzz -maxdepth 1 -name '*Fuzz.cpp' | wc -l)" ] || fail "${fuzzed:-0} fuzz runs ran, not one per fuzz target"
echo "Builds ended before the real-time tests: their session is not signalled after."

start_run held
wait_run held
[ "$run_status" = 0 ] || fail "the copy of .ci/run failed ($run_status): $(cat "$dir/run.log")"
[ "$(cat "$dir/asan-state" 2>/dev/null)" = T ] ||
    fail "the builds were not stopped during the real-time tests (state '$(cat "$dir/asan-state" 2>/dev/null)')"
# The check above shows too that the calls reach the log.
calls | grep -q '^continue ' || fail "the builds were not continued after the real-time tests"
echo "Builds running at the real-time tests: stopped while they run, continued after."

for signal in TERM HUP; do
    start_run signal
    wait_for 60 [ -e "$dir/ready" ] || fail "the copy's stand-in Debug build did not start within 60 s"
    kill -"$signal" "$run"
    if ! wait_for 5 none_left; then
        ps -o pid,ppid,pgid,sid,stat,args -p "$(left | paste -sd,)" >&2 || true
        fail "processes of .ci/run are left 5 s after a $signal to its pid alone"
    fi
    wait_run "$signal"
    [ "$run_status" = $((128 + $(kill -l "$signal"))) ] ||
        fail "the copy of .ci/run ended with $run_status on $signal: $(cat "$dir/run.log")"
    echo "A $signal to .ci/run's pid alone ends its foreground work and its builds."
done
