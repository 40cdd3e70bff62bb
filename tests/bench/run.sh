#!/bin/sh
# The benchmark table: every figure measured side by side in one run, on demand (never by the
# tests). Usage: sh tests/bench/run.sh
#
# Builds what it needs in build-bench/ (a Release build with the test hooks ON, which the agent
# needs to run inside a test root against the doubles), works in a temporary root and touches
# nothing outside it and that build folder. It measures:
# - the main road on the installed agent against the doubles (main-road.inc, shared with the
#   demo): SET BASELINEURI, STAGE, DEPLOY, ACTIVATE answered "yes", VERIFY after a simulated
#   reboot, STATUS; per command the wall time, the REST tool runs and the time spent in tool and
#   engine runs (from the doubles' records: the fake tool's calls.jsonl, the fake engine's
#   calls.jsonl and ends.jsonl), and the agent's own share, the wall time outside those runs. The
#   records start once the doubles' Python code runs, so their start-up (measured here on the same
#   doubles, per run) is counted as child time too. The runs of the fake host tools (df, mount,
#   umount, shutdown) are counted, but their time stays in the agent's share. The REST tool runs
#   per command and per automatic run of the idle service are also set beside a fixed reference of
#   what they were before the agent stopped repeating its reads (table.py), with the time they would
#   take against a real controller at 0.5 s a run;
# - "orvzelt /version": wall time (startup.sh) and peak RSS (GNU time, median of 5) against /bin/true;
# - STAGE's copy of a large image against `cp -r` (staging-copy.sh), the engine file verification
#   against `sha512sum -c` (verify-engine-files.sh), the settings tree's readers against bare
#   parser passes (parse-bench.sh), and reading a combined engine report of 5,000 components into
#   "SystemInventory" against a bare QXmlStreamReader pass (orvzelt_inventory_bench);
# - the idle service (service-idle.sh): a 60 s window at time scale 0.1, ten minutes of its
#   schedule, extrapolated to an hour of it.
# Ratios are the baseline's cost over the agent's: 1.00 is as cheap as the baseline.
set -eu
cd "$(dirname "$0")/../.."
BUILD=build-bench
BUILD_TYPE=Release
ROAD_SCALE=0.001
sh tests/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C "$BUILD" orvzelt orvrest_tunl orvzelt_test_trust orvzelt_test_rpms orvzelt_bench_verify \
    orvzelt_parse_bench orvzelt_inventory_bench >/dev/null
export ORVZELT_BENCH_BUILD="$BUILD"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FIGURES=$WORK/figures
: >"$FIGURES"
figure() {
    echo "$1=$2" >>"$FIGURES"
}
# The figure after the label LABEL in the output file FILE: the first number that follows it.
number_after() {
    sed -n "s/^.*$1[^0-9]*\\([0-9][0-9.]*\\).*$/\\1/p" "$2" | head -n 1
}

echo "Benchmarks of orvzelt: build $BUILD ($BUILD_TYPE, test hooks ON); this takes a few minutes" >&2
figure machine "$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo | head -n 1), $(nproc) cores,\
 $(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo), kernel $(uname -r),\
 Debian $(cat /etc/debian_version 2>/dev/null || echo unknown)"
figure load_before "$(cut -d ' ' -f 1-3 /proc/loadavg)"

# ---- the main road, /version's peak RSS, the doubles' start-up ----------------------------------
(
    . tests/doubles/baseline/main-road.inc
    road_root "$BUILD" "$WORK/road" bench
    export ORVZELT_TEST_TIME_SCALE=$ROAD_SCALE
    STEPS=$WORK/steps
    : >"$STEPS"
    # NAME ANSWER ARGS...: one command, its answer on standard input ("" for none).
    step() {
        _name=$1
        _answer=$2
        shift 2
        _h0=$(host_runs)
        _t0=$(date +%s%N)
        if [ -n "$_answer" ]; then
            if echo "$_answer" | "$AGENT" "$@" >>"$WORK/road.out" 2>&1; then _rc=0; else _rc=$?; fi
        else
            if "$AGENT" "$@" </dev/null >>"$WORK/road.out" 2>&1; then _rc=0; else _rc=$?; fi
        fi
        _t1=$(date +%s%N)
        _h1=$(host_runs)
        _state=$(/usr/bin/python3 -IS -c 'import json, sys
print(json.load(open(sys.argv[1]))["resources"]["/rest/v1/Providers/2/orvzelt/settings"]["RequestStatus"])' "$STATE")
        echo "$_name|$_rc|$_t0|$_t1|$_state|$((_h1 - _h0))" >>"$STEPS"
    }
    # Runs of the fake host tools so far (df, mount, umount, shutdown: one log line each).
    host_runs() {
        if [ -f "$FAKE_HOSTTOOLS_LOG" ]; then wc -l <"$FAKE_HOSTTOOLS_LOG"; else echo 0; fi
    }
    # Peak RSS in KiB, the median of five runs of the command.
    peak_rss() {
        for _i in 1 2 3 4 5; do
            /usr/bin/time -f '%M' -o "$WORK/rss" "$@" >/dev/null 2>&1 </dev/null || true
            tail -n 1 "$WORK/rss"
        done | sort -n | sed -n 3p
    }
    figure version_rss_kib "$(peak_rss "$AGENT" /version)"
    figure true_rss_kib "$(peak_rss /bin/true)"

    step "SET BASELINEURI" "" /set BASELINEURI="$ROAD_BASELINE_URI"
    step "STAGE" "" /stage
    step "DEPLOY" "" /deploy
    step "ACTIVATE (yes)" yes /activate
    road_reboot
    step "VERIFY (rebooted)" "" /verify
    step "STATUS" "" /status

    # The doubles' start-up: runs of each double from a scratch state, timed whole, against what
    # their records show.
    TOOL_HOME=$WORK/toolstart
    mkdir -p "$TOOL_HOME/usr/sbin" "$TOOL_HOME/fake_state"
    cp tests/doubles/orvrest/orvrest tests/doubles/orvrest/fakecontroller.py "$TOOL_HOME/usr/sbin/"
    cp tests/doubles/orvrest/scenarios/registered.json "$TOOL_HOME/fake_state/state.json"
    ENGINE_HOME=$WORK/enginestart
    mkdir -p "$ENGINE_HOME/x64" "$ENGINE_HOME/home"
    cp tests/doubles/engine/orvmavo_bin_x64 "$ENGINE_HOME/x64/"
    RUNS=20
    i=0
    t0=$(date +%s%N)
    while [ "$i" -lt "$RUNS" ]; do
        (cd "$TOOL_HOME" && ORVREST_FAKE_HOME="$TOOL_HOME/fake_state" \
            usr/sbin/orvrest -d -v --nologo rawget /rest/v1/Managers >/dev/null)
        i=$((i + 1))
    done
    t1=$(date +%s%N)
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        (cd "$ENGINE_HOME/x64" && ORVMAVO_FAKE_HOME="$ENGINE_HOME/home" ./orvmavo_bin_x64 -v >/dev/null)
        i=$((i + 1))
    done
    t2=$(date +%s%N)
    figure tool_start_runs "$RUNS|$t0|$t1|$TOOL_HOME/fake_state/calls.jsonl"
    figure engine_start_runs "$RUNS|$t1|$t2|$ENGINE_HOME/home"
    figure road_steps "$STEPS"
    figure road_tool_calls "$ORVZELT_TEST_ROOT/opt/orv/orvzelt/orvrest/fake_state/calls.jsonl"
    figure road_engine_home "$ORVMAVO_FAKE_HOME"
)
if ! grep -q '^STATUS|0|' "$WORK/steps" || ! grep -q '^VERIFY (rebooted)|32|.*|Activated|' "$WORK/steps"; then
    echo "The main road did not end \"Activated\"; the agent's output:" >&2
    cat "$WORK/road.out" >&2
    exit 1
fi

# ---- the scripts beside this one --------------------------------------------------------------
echo "startup.sh" >&2
sh tests/bench/startup.sh 50 >"$WORK/startup.out"
figure version_ms "$(number_after 'orvzelt \/version:' "$WORK/startup.out")"
figure true_ms "$(number_after '\/bin\/true:' "$WORK/startup.out")"

echo "staging-copy.sh" >&2
STAGING_MIB=512
sh tests/bench/staging-copy.sh "$STAGING_MIB" >"$WORK/staging.out"
figure staging_mib "$STAGING_MIB"
figure staging_mibs "$(sed -n 's/^STAGE copy:.* ms *\([0-9.]*\) MiB\/s$/\1/p' "$WORK/staging.out")"
figure cp_mibs "$(sed -n 's/^cp -r:.* ms *\([0-9.]*\) MiB\/s$/\1/p' "$WORK/staging.out")"

echo "verify-engine-files.sh" >&2
VERIFY_MIB=300
sh tests/bench/verify-engine-files.sh "$VERIFY_MIB" 3 "$BUILD" >"$WORK/verify.out"
figure verify_mib "$VERIFY_MIB"
figure verify_s "$(number_after 'verifyORVMAVOFiles (signed hash):' "$WORK/verify.out")"
figure sha512sum_s "$(number_after 'sha512sum -c (manifest):' "$WORK/verify.out")"

echo "parse-bench.sh" >&2
sh tests/bench/parse-bench.sh >"$WORK/parse.out"
figure json_tree_ms "$(sed -n 's/^JSON .*settings tree *\([0-9.]*\) ms.*$/\1/p' "$WORK/parse.out")"
figure json_bare_ms "$(sed -n 's/^JSON .*bare parser *\([0-9.]*\) ms.*$/\1/p' "$WORK/parse.out")"
figure xml_tree_ms "$(sed -n 's/^plain XML .*settings tree *\([0-9.]*\) ms.*$/\1/p' "$WORK/parse.out")"
figure xml_bare_ms "$(sed -n 's/^plain XML .*bare parser *\([0-9.]*\) ms.*$/\1/p' "$WORK/parse.out")"

echo "orvzelt_inventory_bench" >&2
mkdir -p "$WORK/inventory"
"$BUILD/tests/bench/orvzelt_inventory_bench" "$WORK/inventory" 5000 >"$WORK/inventory.out"
sed 's/^/inventory_/' "$WORK/inventory.out" >>"$FIGURES"

echo "service-idle.sh (60 s)" >&2
sh tests/bench/service-idle.sh 60 >"$WORK/idle.out"
figure idle_scale "$(number_after 'time scale:' "$WORK/idle.out")"
figure idle_window_s "$(number_after 'window:' "$WORK/idle.out")"
figure idle_cpu_s "$(number_after 'service CPU time:' "$WORK/idle.out")"
figure idle_runs "$(number_after 'automatic runs:' "$WORK/idle.out")"
figure idle_calls "$(number_after 'controller calls:' "$WORK/idle.out")"
figure idle_rss_kib "$(number_after 'peak RSS:' "$WORK/idle.out")"

figure load_after "$(cut -d ' ' -f 1-3 /proc/loadavg)"
figure date "$(date -u '+%Y-%m-%d %H:%M UTC')"
figure build "$BUILD ($BUILD_TYPE, test hooks ON)"
figure road_scale "$ROAD_SCALE"
/usr/bin/python3 -IS tests/bench/table.py "$FIGURES"
