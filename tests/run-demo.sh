#!/bin/sh
# Builds orvzelt, installs it into a temporary root (binary in bin/, help text in doc/, data files
# in schemas/) and runs it there against the test doubles (the controller with its REST tool, the
# update engine, the baseline image, virtual media, mount, uptime and shutdown), so that nothing on
# this machine outside that root is touched. First the commands around a request: HELP and
# VERSION, which need no controller, ISSELFUPDATE, EXPORTCONFIG and IMPORTCONFIG, the appliance's
# request (STATUS serversettings, and the end-to-end test of its registration, take-over and
# mirrored states), and "orvzelt /svc" as the service: its first polling step and its stop by
# SIGUSR1, from its log. Then the main road, each command with its exit code and the request's
# state after it: SET starts a request for the test baseline image (and rewrites the settings
# backup), STAGE attaches the image through the fake controller's virtual DVD drive, copies out,
# verifies and runs the test engine and stages the applicable components, DEPLOY has the test engine
# install them (a reboot is needed), VERIFY finds no reboot yet, ACTIVATE (answered "yes") hands the
# reboot to the fake shutdown, and after a simulated reboot VERIFY marks the request "Activated".
# The demo ends with STATUS.
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build >/dev/null
ROOT=$(mktemp -d)
SERVICE=
# A service the demo started and did not see end is killed by its process id.
trap '[ -z "$SERVICE" ] || kill -KILL "$SERVICE" 2>/dev/null; rm -rf "$ROOT"' EXIT
# The test root with no request yet (SET starts it below), the fake controller, the test image, the
# simulated boot time and the fake shutdown.
. tests/doubles/baseline/main-road.inc
road_root build "$ROOT" demo
HOME_DIR="$ROOT/opt/orv/orvzelt"
export ORVZELT_TEST_TIME_SCALE=0.01
run() {
    echo "== orvzelt $*"
    if "$AGENT" "$@"; then echo "(exit code 0)"; else echo "(exit code $?)"; fi
}
# The request as the fake controller holds it, and the states the agent wrote, in order.
request() {
    /usr/bin/python3 -IS - "$STATE" "$ROOT/opt/orv/orvzelt/orvrest/fake_state/calls.jsonl" <<'PY'
import json, os, sys
state, calls = sys.argv[1:]
with open(state) as f:
    settings = json.load(f)["resources"]["/rest/v1/Providers/2/orvzelt/settings"]
print("   RequestStatus=%s MessageID=%s UriBaselineVersion=%s" % (
    settings["RequestStatus"], settings["MessageID"] or '""', settings["UriBaselineVersion"] or '""'))
written = []
if os.path.exists(calls):
    with open(calls) as f:
        for line in f:
            call = json.loads(line)
            if call["cmd"] == "rawpatch" and call["exit_code"] == 0 and call["path"].endswith("/orvzelt/settings"):
                body = json.loads(call["payload_text"])["body"]
                if "RequestStatus" in body:
                    written.append(body["RequestStatus"])
if written:
    print("   states written: " + " -> ".join(written))
PY
}
cat <<EOF
== The agent is real: the binary just built, installed under the test root $ROOT.
   Everything around it is a test double: the management controller and its REST tool (a Python
   fake), the update engine (a Python fake that installs nothing), the baseline image (a folder of
   test files that the fake mount shows as the mounted ISO), virtual media, and the host's mount,
   uptime and shutdown (nothing is rebooted). Nothing outside that root is touched.
EOF
run /version
run /version short
run /help
run /isselfupdate
run /exportconfig "$ROOT/exported.dat"
echo "== the exported file"
cat "$ROOT/exported.dat"
run /importconfig "$ROOT/exported.dat"
run /status serversettings
echo "== a pending appliance request through registration, take-over and mirrored states (fake controller)"
(
    unset ORVZELT_TEST_ROOT ORVZELT_TEST_TIME_SCALE
    ctest --test-dir build -R 'Provider\.FirstReadOfTheAgentsNamespaceRegistersTheAgentOnce|ApplianceSync\.PendingRequestRunsThroughToTheAppliance' \
          --output-on-failure
)
echo "== orvzelt /svc in the background, its first polling step, then SIGUSR1"
"$AGENT" /svc </dev/null >/dev/null 2>&1 &
SERVICE=$!
# Its first polling step has ended once its log shows the interval (a ten-minute ceiling).
waited=0
while ! grep -q 'PollingIntervalInMinutes=' "$HOME_DIR/orvzelt_service.log" 2>/dev/null && [ "$waited" -lt 6000 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
echo "   PID file: $(cat "$ROOT/var/run/orvzeltd.pid" 2>/dev/null) (the service's PID: $SERVICE)"
kill -USR1 "$SERVICE" 2>/dev/null || true
if wait "$SERVICE"; then echo "   exit code 0"; else echo "   exit code $?"; fi
SERVICE=
# The service's own lines, without the controller's calls.
sed -n 's/^.*Thread id: [0-9]* :: //p' "$HOME_DIR/orvzelt_service.log" |
    grep -E 'startOnLinuxAsService|Service Started|polling loop|automode|mode=|Mode is set|requestStatus=|Performing [sda]|PollingIntervalInMinutes|kill signal|Service Stopped'
[ -e "$ROOT/var/run/orvzeltd.pid" ] || echo "   the PID file is gone"

echo "== THE MAIN ROAD: a request from SET to STATUS, with the request's state after each command"
run /set BASELINEURI="$ROAD_BASELINE_URI"
request
run /set REBOOTDELAY=120 REBOOTMESSAGE=FirmwareUpdate SAVELOGS=true
echo "== the settings backup SET rewrote"
cat "$HOME_DIR/config/backup_cfg.dat"
run /status
run /stage
request
echo "== the staging directory"
(cd "$HOME_DIR/stagingdirectory" && find . -mindepth 1 | sort)
# The test engine's installation needs a reboot to activate the firmware; it goes on only once the
# agent is seen waiting for it in its log, so DEPLOY always shows its progress.
cat >"$ROOT/fake_engine/scenario.json" <<EOF
{"install": {"hold_until": {"file": "$HOME_DIR/orvzelt.log", "holds": "Waiting for ORVMAVO to exit"}}}
EOF
run /deploy
request
run /verify
request
echo yes | run /activate
request
echo "== what the fake shutdown was asked"
grep '^shutdown' "$FAKE_HOSTTOOLS_LOG"
echo "== (a simulated reboot)"
road_reboot
run /verify
request
echo "== the last lines of the log file"
tail -n 30 "$HOME_DIR/orvzelt.log" 2>/dev/null || true
echo "== where the request stands: STATUS"
run /status
