#!/bin/sh
# Builds orvzelt and orvrest_tunl three ways and runs every test, then the fuzz drivers briefly:
#   build/          development build with test hooks, warnings as errors, all tests;
#   build-asan/     the same under AddressSanitizer and UndefinedBehaviorSanitizer, all tests;
#   build-release/  release build without test hooks (built only); it embeds test trust material
#                   generated into build-release/trust, since the maker's material is not here;
#   build-fuzz/     the settings tree's readers under clang's libFuzzer, 20 s each
#                   (ORVZELT_FUZZ_SECONDS changes that; 0 skips them).
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

# Tests work inside test roots only. The agent's own places on this machine are noted before the
# run, and a test that created one of them fails the run.
AGENT_PLACES="/opt/orv /etc/init.d/orvzeltd /var/run/orvzeltd.pid /media/orvzeltvmediaiso"
present_places() {
    for place in $AGENT_PLACES; do
        if [ -e "$place" ] || [ -L "$place" ]; then echo "$place"; fi
    done
}
PLACES_BEFORE=$(present_places)
check_places() {
    after=$(present_places)
    if [ "$after" != "$PLACES_BEFORE" ]; then
        echo "A test touched this machine outside its test root: before [$PLACES_BEFORE], after [$after]" >&2
        exit 1
    fi
}

cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON -DORVZELT_WERROR=ON >/dev/null
cmake -S . -B build-asan -G Ninja -DORVZELT_TEST_HOOKS=ON -DORVZELT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
[ -f build-release/trust/TEST-TRUST-MATERIAL ] && [ -f build-release/trust/knownUnsignedRpms.txt ] &&
    [ -f build-release/trust/brixComponentTable.txt ] ||
    sh tests/doubles/trust/make-trust-material.sh "$(pwd)/build-release/trust"
cmake -S . -B build-release -G Ninja -DORVZELT_TEST_HOOKS=OFF -DORVZELT_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release -DORVZELT_TRUST_DIR="$(pwd)/build-release/trust" >/dev/null

ninja -C build
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 600
check_places

ninja -C build-asan
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900
check_places

ninja -C build-release

FUZZ_SECONDS=${ORVZELT_FUZZ_SECONDS:-20}
[ "$FUZZ_SECONDS" -eq 0 ] || sh tests/fuzz/run-fuzzers.sh "$FUZZ_SECONDS"
echo "All tests passed."
