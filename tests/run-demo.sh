#!/bin/sh
# Builds orvzelt and runs it inside a temporary root, so that nothing on this machine outside that
# root is touched. orvzelt reads its command line, but the commands (STAGE, DEPLOY, ...) and the
# service loop are not built yet: it says so for every valid line. The road of a request as far as
# it is built (registration with the controller, take-over of a pending appliance request, its
# states mirrored back) runs through the namespace cache against the fake controller in the
# end-to-end test shown last.
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build >/dev/null
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export ORVZELT_TEST_ROOT="$ROOT"
export ORVZELT_TEST_TIME_SCALE=0.01
echo "== orvzelt /status (test root $ROOT)"
./build/src/orvzelt /status || echo "(exit code $?)"
echo "== log file"
cat "$ROOT/opt/orv/orvzelt/orvzelt.log" 2>/dev/null || true
unset ORVZELT_TEST_ROOT ORVZELT_TEST_TIME_SCALE
echo "== a pending appliance request through registration, take-over and mirrored states (fake controller)"
ctest --test-dir build -R 'Provider\.FirstReadOfTheAgentsNamespaceRegistersTheAgentOnce|ApplianceSync\.PendingRequestRunsThroughToTheAppliance' \
      --output-on-failure
