#!/bin/sh
# Prints how long the settings tree takes to read a 1 MB JSON answer and a 1 MB plain-XML report,
# against a bare jsoncpp / QXmlStreamReader pass over the same bytes (a ratio, not a test).
# Uses the build tree $ORVZELT_BENCH_BUILD, default the development tree build/ (made here when
# missing).
set -eu
cd "$(dirname "$0")/../.."
BUILD=${ORVZELT_BENCH_BUILD:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C "$BUILD" orvzelt_parse_bench >/dev/null
"./$BUILD/tests/bench/orvzelt_parse_bench"
