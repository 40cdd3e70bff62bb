#!/bin/sh
# Builds the fuzz drivers with clang in build-fuzz/ and runs each for a bounded time (default 20 s,
# or the first argument) over a copy of its seed corpus. A finding stops with the input saved under
# build-fuzz/findings/ and a non-zero exit.
set -eu
cd "$(dirname "$0")/../.."
SECONDS_EACH=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVZELT_FUZZ=ON -DORVZELT_TEST_HOOKS=ON \
    -DORVZELT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz fuzz_json fuzz_plainxml fuzz_typedxml >/dev/null
mkdir -p build-fuzz/findings
for form in json plainxml typedxml; do
    work="build-fuzz/corpus-$form"
    log="build-fuzz/fuzz_$form.log"
    mkdir -p "$work"
    echo "== fuzz_$form for ${SECONDS_EACH} s"
    if ! ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "./build-fuzz/tests/fuzz/fuzz_$form" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$form-" \
        "$work" "tests/fuzz/corpus/$form" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$form found an input that breaks the reader (saved under build-fuzz/findings/)"
        exit 1
    fi
    grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$log" || true
done
