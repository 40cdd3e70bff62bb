#!/bin/sh
# Times the engine file check against a bare `sha512sum -c` over the same files:
#   tests/bench/verify-engine-files.sh [SIZE-MIB] [RUNS] [BUILD-DIR]
# Makes seven engine files of SIZE-MIB MiB in all (default 300), signs their hash file with the
# build's test signing key through sign-engine.sh, writes a sha512sum manifest of the same files,
# and times both, each warmed once and then run RUNS times (default 3). Prints both mean times
# and their ratio; fails when the check does not verify the files. Asserts no time.
set -eu
cd "$(dirname "$0")/../.."
SIZE=${1:-300}
RUNS=${2:-3}
BUILD=${3:-build}
BENCH=$BUILD/tests/bench/orvzelt_bench_verify
KEY=$BUILD/trust/test/signing-key.pem
if [ ! -x "$BENCH" ] || [ ! -f "$KEY" ]; then
    echo "$0: build the tests first (ninja -C $BUILD)" >&2
    exit 2
fi

WORK=$(mktemp -d "$BUILD/bench-engine.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 1' HUP INT TERM
ENGINE_FILES="gatherlogs.sh x64/orvoncfg x64/orvmavo_bin_x64 x64/orvmavo_service_x64 x64/orvmavo_drop_table_x64 x64/liborvoncfg64.so x64/orvmavo_migration_x64"
mkdir -p "$WORK/x64"
each=$(( SIZE * 1024 / 7 ))
for f in $ENGINE_FILES; do
    head -c "${each}K" /dev/urandom >"$WORK/$f"
done
sh tests/doubles/trust/sign-engine.sh "$KEY" "$WORK" "$WORK"
# shellcheck disable=SC2086
(cd "$WORK" && sha512sum $ENGINE_FILES) >"$WORK/bench.sha512"

now() { date +%s%N; }

check=$("$BENCH" "$WORK" "$RUNS") || { echo "$0: the engine files did not verify" >&2; exit 1; }

(cd "$WORK" && sha512sum -c --quiet bench.sha512)
start=$(now)
i=0
while [ "$i" -lt "$RUNS" ]; do
    (cd "$WORK" && sha512sum -c --quiet bench.sha512)
    i=$((i + 1))
done
baseline=$(echo "$(now) $start $RUNS" | awk '{ printf "%.3f", ($1 - $2) / 1e9 / $3 }')

echo "engine files: $SIZE MiB in 7 files, $RUNS runs each"
echo "verifyORVMAVOFiles (signed hash): ${check} s"
echo "sha512sum -c (manifest):          ${baseline} s"
echo "$check $baseline" | awk '{ if ($2 > 0) printf "ratio: %.2f\n", $1 / $2; else print "ratio: n/a" }'
