#!/bin/sh
# Start-up cost of orvzelt: the development build, installed by its install rules into a
# temporary root, runs "orvzelt /version" and "orvzelt /version short" as often as the baseline
# /bin/true (the program, not the shell's builtin). Prints milliseconds per run and the ratio of
# each orvzelt form to the baseline, measured in the same run; the ratio is what to watch as
# commands are added. Usage: sh tests/bench/startup.sh [runs]   (default 50); the build tree is
# $ORVZELT_BENCH_BUILD (default build/).
# Nothing outside the temporary root is written (ORVZELT_TEST_ROOT); the instance check reads the
# root's (empty) process folder, part of the start-up measured.
set -eu
cd "$(dirname "$0")/../.."
RUNS=${1:-50}
BUILD=${ORVZELT_BENCH_BUILD:-build}
BINARY=$BUILD/src/orvzelt
if [ ! -x "$BINARY" ]; then
    echo "No development build at $BINARY: build it first (cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON; ninja -C build)" >&2
    exit 1
fi
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
DESTDIR= cmake --install "$BUILD" --prefix "$ROOT/opt/orv/orvzelt" >/dev/null
mkdir -p "$ROOT/tmp" "$ROOT/proc" "$ROOT/var/run"
AGENT="$ROOT/opt/orv/orvzelt/bin/orvzelt"
export ORVZELT_TEST_ROOT="$ROOT"

# Runs the command RUNS times and prints the nanoseconds it took; stops at a failed run.
time_runs() {
    start=$(date +%s%N)
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        if ! "$@" >/dev/null 2>&1; then
            echo "\"$*\" failed (run $((i + 1)))" >&2
            exit 1
        fi
        i=$((i + 1))
    done
    end=$(date +%s%N)
    echo $((end - start))
}

baseline=$(time_runs /bin/true)
long=$(time_runs "$AGENT" /version)
short=$(time_runs "$AGENT" /version short)

awk -v runs="$RUNS" -v b="$baseline" -v l="$long" -v s="$short" 'BEGIN {
    printf "runs each:             %d\n", runs
    printf "/bin/true:             %8.3f ms per run\n", b / runs / 1e6
    printf "orvzelt /version:      %8.3f ms per run   ratio %.1f\n", l / runs / 1e6, l / b
    printf "orvzelt /version short:%8.3f ms per run   ratio %.1f\n", s / runs / 1e6, s / b
}'
