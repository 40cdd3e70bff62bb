#!/bin/sh
# Prints how long the settings tree takes to read a 1 MB JSON answer and a 1 MB plain-XML report,
# against a bare jsoncpp / QXmlStreamReader pass over the same bytes (a ratio, not a test).
# Uses the development build tree build/ (made here when missing).
set -eu
cd "$(dirname "$0")/../.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build orvzelt_parse_bench >/dev/null
./build/tests/bench/orvzelt_parse_bench
