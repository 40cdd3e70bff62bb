#!/bin/sh
# Copy throughput of STAGE against `cp -r`: builds a large test baseline image (the engine's data
# files hold MIB MiB of zeros in all), runs "orvzelt /stage" of the development build on it under a
# fresh test root with the waits scaled to nothing, and times STAGE's copy of the engine data files
# from its log: the first "copying file" entry to the last "file succesfully copied" entry of the
# step that copies the remaining engine files. Then `cp -r` copies the same files on the same file
# system. The source files are read once before each copy, so both read from the page cache.
# Prints both throughputs and their ratio (staging / cp; 1.0 is as fast as cp).
# Usage: sh tests/bench/staging-copy.sh [MIB]   (default 512); the build tree is
# $ORVZELT_BENCH_BUILD (default build/).
# Nothing outside the temporary root is written (ORVZELT_TEST_ROOT, fake host tools and controller).
set -eu
cd "$(dirname "$0")/../.."
MIB=${1:-512}
BUILD=${ORVZELT_BENCH_BUILD:-build}
if [ ! -x "$BUILD/src/orvzelt" ] || [ ! -f "$BUILD/trust/brixComponentTable.txt" ]; then
    echo "No development build in build/: build it first (cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON; ninja -C build)" >&2
    exit 1
fi
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
. tests/doubles/baseline/staging-root.inc
staging_root "$BUILD" "$ROOT" large --bulk "$MIB"
export ORVZELT_TEST_TIME_SCALE=0
IMAGE=$ROOT/vmedia/large/orv/swpackages
DATA_FILES="zapi_cn.qm zapi_en.qm zapi_ja.qm masterdependency.xml platformdependency.xml db/BaselineDB.pdb"

warm() {
    for f in $DATA_FILES; do cat "$IMAGE/$f" >/dev/null; done
}
BYTES=0
for f in $DATA_FILES; do BYTES=$((BYTES + $(stat -c %s "$IMAGE/$f"))); done

warm
if ! "$AGENT" /stage >"$ROOT/stage.out" 2>&1; then :; fi
if ! grep -q "^Staged " "$ROOT/stage.out"; then
    echo "STAGE did not stage the large image:" >&2
    cat "$ROOT/stage.out" >&2
    exit 1
fi
# Milliseconds of the data files' copy, from the log's time stamps ("MMM-dd-yyyy hh:mm:ss:zzz ap").
STAGE_MS=$(awk -F ' :: ' '
    function ms(stamp,    parts, t, h) {
        split(stamp, parts, " ")
        split(parts[2], t, ":")
        h = t[1] % 12 + (parts[3] == "pm" ? 12 : 0)
        return ((h * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]
    }
    /Copying remaining ORV MAVO files to/ { inside = 1; next }
    inside && /swpackages directory|Copied the components|Analyzing applicable/ { inside = 0 }
    inside && /copying file: / && first == "" { first = ms($2) }
    inside && /file succesfully copied/ { last = ms($2) }
    END { if (first == "" || last == "") exit 1; d = last - first; if (d < 0) d += 86400000; print (d < 1 ? 1 : d) }
' "$ROOT/opt/orv/orvzelt/orvzelt.log")

mkdir -p "$ROOT/cp-copy"
warm
start=$(date +%s%N)
cp -r "$IMAGE/zapi_cn.qm" "$IMAGE/zapi_en.qm" "$IMAGE/zapi_ja.qm" "$IMAGE/masterdependency.xml" \
    "$IMAGE/platformdependency.xml" "$IMAGE/db" "$ROOT/cp-copy/"
end=$(date +%s%N)
CP_MS=$(( (end - start) / 1000000 ))
[ "$CP_MS" -ge 1 ] || CP_MS=1

awk -v bytes="$BYTES" -v s="$STAGE_MS" -v c="$CP_MS" 'BEGIN {
    printf "engine data files:   %.0f MiB\n", bytes / 1048576
    printf "STAGE copy:          %8d ms   %8.1f MiB/s\n", s, bytes / 1048576 / (s / 1000)
    printf "cp -r:               %8d ms   %8.1f MiB/s\n", c, bytes / 1048576 / (c / 1000)
    printf "ratio staging / cp:  %.2f\n", (bytes / s) / (bytes / c)
}'
