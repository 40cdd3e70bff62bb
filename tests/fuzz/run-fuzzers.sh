#!/bin/sh
# Builds the fuzz drivers in the sanitizer tree build-asan/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer; tests/sanitizer-tree.inc) and runs them side by side, each for a
# bounded time (default 20 s, or the first argument; "--build-only" only builds them) over a copy
# of its seed corpus. A crash, a leak, a broken promise or an input that takes more than 10 s
# stops its driver with the input saved under build-asan/fuzz/findings/; the script then shows the
# driver's log and exits non-zero. A smaller quarantine of freed memory than AddressSanitizer's
# default keeps eight drivers at once within a few hundred MB.
set -eu
cd "$(dirname "$0")/../.."
SECONDS_EACH=${1:-20}
BUILD_ONLY=false
[ "$SECONDS_EACH" != --build-only ] || BUILD_ONLY=true
FORMS="json plainxml typedxml configfile commandline enginereports mounttable processidentity"
. tests/sanitizer-tree.inc
# shellcheck disable=SC2046
ninja -C build-asan $(for form in $FORMS; do printf 'fuzz_%s ' "$form"; done) >/dev/null
$BUILD_ONLY && exit 0
OUT=build-asan/fuzz
mkdir -p "$OUT/findings"

fuzz() {
    work="$OUT/corpus-$1"
    mkdir -p "$work"
    status=0
    ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "./build-asan/tests/fuzz/fuzz_$1" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$OUT/findings/$1-" \
        "$work" "tests/fuzz/corpus/$1" >"$OUT/fuzz_$1.log" 2>&1 || status=$?
    echo "$status" >"$OUT/fuzz_$1.status"
}

echo "== fuzz drivers side by side for ${SECONDS_EACH} s: $FORMS"
for form in $FORMS; do
    rm -f "$OUT/fuzz_$form.status"
    fuzz "$form" &
done
wait

failed=""
for form in $FORMS; do
    status=$(cat "$OUT/fuzz_$form.status" 2>/dev/null || echo missing)
    if [ "$status" != 0 ]; then
        echo "== fuzz_$form (exit status $status)"
        tail -n 60 "$OUT/fuzz_$form.log"
        failed="$failed $form"
        continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/fuzz_$form.log")
    added=$(sed -n 's/^stat::new_units_added: *//p' "$OUT/fuzz_$form.log")
    echo "fuzz_$form: ${runs:-?} inputs, ${added:-?} new"
done
if [ -n "$failed" ]; then
    echo "Found inputs that break a reader:$failed (saved under $OUT/findings/)"
    exit 1
fi
