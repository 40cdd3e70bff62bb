#!/bin/sh
# Runs the development tree's tests (build/) while every core is kept busy, to show that no test
# outcome depends on the machine's speed: two CPU hogs per core, started and stopped by this script
# (on success, failure and interrupt alike), and ctest with three times as many jobs as cores.
# The cores are the ones this process may use, so `taskset -c 0,1 sh tests/run-under-load.sh`
# plays a 2-core machine. Arguments go on to ctest (e.g. -R <regex>); the exit status is ctest's.
# The tree is configured and built first, as the test command does it, before any load starts.
set -u
cd "$(dirname "$0")/.."
CORES=$(nproc 2>/dev/null || echo 2)

[ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON -DORVZELT_WERROR=ON >/dev/null || exit 1
ninja -C build || exit 1

HOGS=""
stop_hogs() {
    for hog in $HOGS; do
        kill "$hog" 2>/dev/null
    done
    for hog in $HOGS; do
        wait "$hog" 2>/dev/null
    done
    HOGS=""
}
trap stop_hogs EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A hog spins in the shell itself (no child process) and looks up now and then whether this script
# still runs, so it ends by itself even if the script was killed with SIGKILL.
SCRIPT_PID=$$
hog() {
    while kill -0 "$SCRIPT_PID" 2>/dev/null; do
        spin=0
        while [ "$spin" -lt 200000 ]; do
            spin=$((spin + 1))
        done
    done
}
count=0
while [ "$count" -lt $((2 * CORES)) ]; do
    hog &
    HOGS="$HOGS $!"
    count=$((count + 1))
done
echo "run-under-load: $CORES cores, $count CPU hogs, ctest -j $((3 * CORES)); load average $(cut -d' ' -f1-3 /proc/loadavg)"

started=$(date +%s)
ctest --test-dir build -j $((3 * CORES)) --output-on-failure "$@"
status=$?
echo "run-under-load: ctest exit status $status after $(($(date +%s) - started)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
