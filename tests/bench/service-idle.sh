#!/bin/sh
# What the idle service costs: the development build, installed by its install rules into a temporary root with
# the fake REST tool (scenario "registered", "Mode" "ondemand", "PollingIntervalInMinutes" 5) and
# the fake host tools, runs as "orvzelt /svc" with the fixed waits at a tenth
# (ORVZELT_TEST_TIME_SCALE=0.1: a turn of the loop sleeps 0.5 s, the interval comes due every
# 30 s). Over the measured window it prints the service's CPU time (utime + stime of
# /proc/<pid>/stat), that time as a share of the window, the loop's turns (the window over the
# scaled turn), the automatic runs and the controller calls (runs of the REST tool), then stops
# the service with SIGUSR1. Printed, not asserted. Usage: sh tests/bench/service-idle.sh [seconds]
# (default 60); the build tree is $ORVZELT_BENCH_BUILD (default build/). Also prints the service's
# peak resident set (VmHWM) before the stop. Nothing outside the temporary root is written
# (ORVZELT_TEST_ROOT).
set -eu
cd "$(dirname "$0")/../.."
SECONDS_MEASURED=${1:-60}
TIME_SCALE=0.1
BINARY=${ORVZELT_BENCH_BUILD:-build}/src/orvzelt
if [ ! -x "$BINARY" ]; then
    echo "No development build at $BINARY: build it first (cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON; ninja -C build)" >&2
    exit 1
fi
ROOT=$(mktemp -d)
PID=
cleanup() {
    if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
        kill -KILL "$PID" 2>/dev/null || true
    fi
    rm -rf "$ROOT"
}
trap cleanup EXIT

AGENT_DIR="$ROOT/opt/orv/orvzelt"
DESTDIR= cmake --install "${ORVZELT_BENCH_BUILD:-build}" --prefix "$AGENT_DIR" >/dev/null
mkdir -p "$ROOT/tmp" "$ROOT/proc" "$ROOT/var/run" "$ROOT/srv/staging"

# The fake REST tool where the agent runs it, seeded with the scenario and the idle settings.
TOOL_DIR="$AGENT_DIR/orvrest"
mkdir -p "$TOOL_DIR/usr/sbin" "$TOOL_DIR/fake_state"
cp tests/doubles/orvrest/orvrest tests/doubles/orvrest/fakecontroller.py "$TOOL_DIR/usr/sbin/"
chmod 755 "$TOOL_DIR/usr/sbin/orvrest"
/usr/bin/python3 -IS - "$TOOL_DIR/fake_state/state.json" "$ROOT/srv/staging" <<'EOF'
import json, sys
state = json.load(open("tests/doubles/orvrest/scenarios/registered.json"))
page = state["resources"]["/rest/v1/Providers/2/orvzelt"]
page.update({"Mode": "ondemand", "PollingIntervalInMinutes": 5, "StagingDirectory": sys.argv[2]})
json.dump(state, open(sys.argv[1], "w"))
EOF

export ORVZELT_TEST_ROOT="$ROOT"
export ORVZELT_TEST_TIME_SCALE=$TIME_SCALE
export PATH="$PWD/tests/doubles/hosttools:$PATH"
export ORVZELT_TEST_PATH="$PATH"
unset CINDRA

"$AGENT_DIR/bin/orvzelt" /svc </dev/null >/dev/null 2>&1 &
PID=$!
PID_FILE="$ROOT/var/run/orvzeltd.pid"
waited=0
while [ ! -s "$PID_FILE" ]; do
    if [ "$waited" -ge 300 ] || ! kill -0 "$PID" 2>/dev/null; then
        echo "The service did not come up; its log:" >&2
        cat "$AGENT_DIR/orvzelt_service.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
# The first automatic run is over once its interval line is in the log.
waited=0
while ! grep -q 'PollingIntervalInMinutes=5 minutes' "$AGENT_DIR/orvzelt_service.log" 2>/dev/null; do
    if [ "$waited" -ge 600 ]; then
        echo "The service's first automatic run did not end" >&2
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done

CALLS="$TOOL_DIR/fake_state/calls.jsonl"
TICKS=$(getconf CLK_TCK)
# utime and stime: fields 14 and 15 of /proc/<pid>/stat, counted after the command's closing
# parenthesis (fields 3 on), so a name with blanks cannot shift them.
cpu_ticks() {
    sed 's/^.*) //' "/proc/$PID/stat" | awk '{ print $12 + $13 }'
}
runs_logged() {
    grep -c 'Running automode' "$AGENT_DIR/orvzelt_service.log" || true
}
calls_logged() {
    if [ -f "$CALLS" ]; then wc -l < "$CALLS"; else echo 0; fi
}

cpu0=$(cpu_ticks)
runs0=$(runs_logged)
calls0=$(calls_logged)
start=$(date +%s%N)
sleep "$SECONDS_MEASURED"
cpu1=$(cpu_ticks)
runs1=$(runs_logged)
calls1=$(calls_logged)
end=$(date +%s%N)
PEAK_KIB=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status")

kill -USR1 "$PID"
wait "$PID" || true
PID=

awk -v c0="$cpu0" -v c1="$cpu1" -v hz="$TICKS" -v t0="$start" -v t1="$end" -v r0="$runs0" -v r1="$runs1" \
    -v k0="$calls0" -v k1="$calls1" -v scale="$TIME_SCALE" -v peak="$PEAK_KIB" 'BEGIN {
    window = (t1 - t0) / 1e9
    cpu = (c1 - c0) / hz
    printf "time scale:        %8.2f\n", scale
    printf "window:            %8.1f s\n", window
    printf "service CPU time:  %8.2f s   (%.2f %% of the window)\n", cpu, 100 * cpu / window
    printf "loop turns:        %8d     (about one per 0.5 s at this scale)\n", window / 0.5
    printf "automatic runs:    %8d\n", r1 - r0
    printf "controller calls:  %8d     (%.1f per automatic run)\n", k1 - k0, (r1 > r0) ? (k1 - k0) / (r1 - r0) : 0
    printf "peak RSS:          %8d KiB\n", peak
}'
