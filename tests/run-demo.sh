#!/bin/sh
# Builds orvzelt, installs it into a temporary root (binary in bin/, help text in doc/, data files
# in schemas/) and runs it there, so that nothing on this machine outside that root is touched.
# HELP and VERSION need no controller. The other commands first check the controller, here the
# fake REST tool with a registered agent: ISSELFUPDATE answers, EXPORTCONFIG writes and lists the
# settings, IMPORTCONFIG puts them back, SET starts a request for a new baseline (and rewrites the
# settings backup) and STATUS shows it, then the appliance's request. The road of a request as far
# as it is built (registration with the controller, take-over of a pending appliance request, its
# states mirrored back) runs through the namespace cache against the fake controller in the
# end-to-end test shown last.
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build >/dev/null
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
HOME_DIR="$ROOT/opt/orv/orvzelt"
mkdir -p "$HOME_DIR/bin" "$HOME_DIR/doc" "$HOME_DIR/config" "$ROOT/tmp"
cp build/src/orvzelt "$HOME_DIR/bin/"
cp doc/OnDemandHelp.txt "$HOME_DIR/doc/"
cp -r schemas "$HOME_DIR/"
export ORVZELT_TEST_ROOT="$ROOT"
export ORVZELT_TEST_TIME_SCALE=0.01
run() {
    echo "== orvzelt $*"
    "$HOME_DIR/bin/orvzelt" "$@" || echo "(exit code $?)"
}
echo "(installed under the test root $ROOT)"
run /version
run /version short
run /help
# The fake REST tool where the agent runs the controller's tool, with a registered agent.
mkdir -p "$HOME_DIR/orvrest/usr/sbin" "$HOME_DIR/orvrest/fake_state"
cp tests/doubles/orvrest/orvrest "$HOME_DIR/orvrest/usr/sbin/orvrest"
chmod 755 "$HOME_DIR/orvrest/usr/sbin/orvrest"
cp tests/doubles/orvrest/scenarios/registered.json "$HOME_DIR/orvrest/fake_state/state.json"
# The agent's staging folder inside the root: the scenario names the machine's real one.
mkdir -p "$ROOT/stage"
python3 - "$HOME_DIR/orvrest/fake_state/state.json" "$ROOT/stage" <<'PYTHON'
import json
import sys

path, stage = sys.argv[1], sys.argv[2]
with open(path) as f:
    state = json.load(f)
state["resources"]["/rest/v1/Providers/2/orvzelt"]["StagingDirectory"] = stage
with open(path, "w") as f:
    json.dump(state, f)
PYTHON
run /isselfupdate
run /exportconfig "$ROOT/exported.dat"
echo "== the exported file"
cat "$ROOT/exported.dat"
run /importconfig "$ROOT/exported.dat"
run /set BASELINEURI=http://repo.example.net/baselines/2024.06/bundle.iso
echo "== the settings backup SET rewrote"
cat "$HOME_DIR/config/backup_cfg.dat"
run /status
run /status serversettings
echo "== log file"
cat "$HOME_DIR/orvzelt.log" 2>/dev/null || true
unset ORVZELT_TEST_ROOT ORVZELT_TEST_TIME_SCALE
echo "== a pending appliance request through registration, take-over and mirrored states (fake controller)"
ctest --test-dir build -R 'Provider\.FirstReadOfTheAgentsNamespaceRegistersTheAgentOnce|ApplianceSync\.PendingRequestRunsThroughToTheAppliance' \
      --output-on-failure
