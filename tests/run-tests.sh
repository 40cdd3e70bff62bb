#!/bin/sh
# Builds orvzelt and orvrest_tunl three ways and runs every test, then the fuzz drivers briefly:
#   build/          development build with test hooks, warnings as errors, all tests;
#   build-asan/     the same under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang
#                   (tests/sanitizer-tree.inc), with the fuzz drivers of the readers of outside input
#                   under clang's libFuzzer, run side by side for 20 s (ORVZELT_FUZZ_SECONDS changes
#                   that; 0 skips their run);
#   build-release/  release build without test hooks, warnings as errors (built only); it embeds
#                   test trust material generated into build-release/trust, since the maker's
#                   material is not here.
# Each test runs in one tree: the sanitizer tree runs the unit tests but the variants (a suite or
# table instantiation named "...Variants"; label row_variant) and the end-to-end suite's main road
# and service's road (label e2e; the others carry e2e_development); the development tree runs the
# end-to-end suite and the variants. The next tree builds while a tree's tests run. CTest runs
# TEST_JOBS_PER_CORE tests per core. Why the trees, the labels, the order and the job count are as
# they are: doc/development.md, "The tests".
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)
TEST_JOBS_PER_CORE=1
TEST_JOBS=$((JOBS * TEST_JOBS_PER_CORE))

# Tests work inside test roots only. Before each tree's tests a stamp is taken and the agent's own
# places on this machine are noted; after them, a place that appeared or went, or anything under one
# (through links too) that was written, made, removed or changed since the stamp, fails the run, also
# when the tests failed. So a test that writes into a place that was already there (an installed
# agent's log, an earlier run's) is caught as well as one that makes it. Run the tests where no agent
# is at work. The RPM database, which key imports and package checks write, is watched where the
# host's rpm keeps it for the user running the tests ("%_dbpath": "~/.rpmdb" on Debian) as well as
# at "/var/lib/rpm".
RPM_DBPATH=$(rpm --eval '%_dbpath' 2>/dev/null || true)
case "$RPM_DBPATH" in /var/lib/rpm | "${HOME:-}/.rpmdb" | [!/]* | "") RPM_DBPATH="" ;; esac
AGENT_PLACES="/opt/orv /var/orv /etc/init.d/orvzeltd /etc/rc?.d/*orvzeltd /etc/rc.d/rc?.d/*orvzeltd
/var/run/orvzeltd.pid /var/run/orvzeltd.process /var/run/orvzeltd.lock /var/run/orvzelt-writers.lock /var/run/orvzelt_step.lock /var/run/orvzelt_staging.lock /var/run/orvrest.lock /media /tmp/ORVMAVO /tmp/orvzelt-keys-*
/var/lib/rpm ${HOME:+$HOME/.rpmdb} $RPM_DBPATH"
present_places() {
    for place in $AGENT_PLACES; do
        if [ -e "$place" ] || [ -L "$place" ]; then echo "$place"; fi
    done
}
PLACES_STAMP=""
PLACES_BEFORE=""
note_places() {
    [ -n "$PLACES_STAMP" ] || PLACES_STAMP=$(mktemp)
    # Set back two seconds: a write within the stamp's own clock tick is newer still.
    touch -d "2 seconds ago" "$PLACES_STAMP"
    PLACES_BEFORE=$(present_places)
}
check_places() {
    if [ ! -f "$PLACES_STAMP" ]; then
        echo "The place check's stamp $PLACES_STAMP is gone: a test removed it; run the tests again" >&2
        exit 1
    fi
    after=$(present_places)
    # shellcheck disable=SC2086
    changed=$(for place in $after; do
        find -L "$place" \( -newer "$PLACES_STAMP" -o -cnewer "$PLACES_STAMP" \) -print 2>/dev/null
    done | head -n 20)
    if [ "$after" != "$PLACES_BEFORE" ] || [ -n "$changed" ]; then
        echo "A test touched this machine outside its test root (the $1 tests):" >&2
        echo "places before [$PLACES_BEFORE], after [$after]" >&2
        [ -z "$changed" ] || printf 'written since its tests began:\n%s\n' "$changed" >&2
        exit 1
    fi
}

cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON -DORVZELT_WERROR=ON >/dev/null
. tests/sanitizer-tree.inc
[ -f build-release/trust/TEST-TRUST-MATERIAL ] && [ -f build-release/trust/knownUnsignedRpms.txt ] &&
    [ -f build-release/trust/brixComponentTable.txt ] ||
    sh tests/doubles/trust/make-trust-material.sh "$(pwd)/build-release/trust"
cmake -S . -B build-release -G Ninja -DORVZELT_TEST_HOOKS=OFF -DORVZELT_BUILD_TESTS=OFF -DORVZELT_WERROR=ON \
      -DCMAKE_BUILD_TYPE=Release -DORVZELT_TRUST_DIR="$(pwd)/build-release/trust" >/dev/null

# One build at a time in the background, in a process group of its own (stopped with the script),
# its output kept in build/ and shown when it fails.
BACKGROUND=""
build_behind() {
    log=build/$1
    shift
    setsid "$@" >"$log" 2>&1 &
    BACKGROUND="$! $log"
}
wait_behind() {
    set -- $BACKGROUND
    if ! wait "$1"; then
        BACKGROUND=""
        cat "$2" >&2
        echo "The build in the background failed (log: $2)" >&2
        exit 1
    fi
    BACKGROUND=""
}
stop_behind() {
    [ -z "$BACKGROUND" ] || kill -TERM -- "-${BACKGROUND%% *}" 2>/dev/null || true
}
trap 'stop_behind; [ -z "$PLACES_STAMP" ] || rm -f "$PLACES_STAMP"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
FUZZ_SECONDS=${ORVZELT_FUZZ_SECONDS:-20}

ninja -C build
build_behind asan-and-release-build.log sh -c 'ninja -C build-asan && ninja -C build-release'
note_places
status=0
ctest --test-dir build -j "$TEST_JOBS" -L "e2e|row_variant" --output-on-failure --timeout 600 || status=$?
check_places "development tree's"
[ "$status" -eq 0 ] || exit "$status"
wait_behind

note_places
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan -j "$TEST_JOBS" -LE "e2e_development|row_variant" --output-on-failure --timeout 900 ||
    status=$?
check_places "sanitizer tree's"
[ "$status" -eq 0 ] || exit "$status"

if [ "$FUZZ_SECONDS" -ne 0 ]; then
    note_places
    sh tests/fuzz/run-fuzzers.sh "$FUZZ_SECONDS" || status=$?
    check_places "fuzz drivers'"
    [ "$status" -eq 0 ] || exit "$status"
fi
echo "All tests passed."
