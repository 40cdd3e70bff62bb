#!/bin/sh
# Builds orvzelt and runs its main job against the test doubles, inside a temporary root, so
# that nothing on this machine outside that root is touched.
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build orvzelt >/dev/null
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export ORVZELT_TEST_ROOT="$ROOT"
export ORVZELT_TEST_TIME_SCALE=0.01
echo "== orvzelt /status (test root $ROOT)"
./build/src/orvzelt /status || echo "(exit code $?)"
echo "== log file"
cat "$ROOT/opt/orv/orvzelt/orvzelt.log" 2>/dev/null || true
