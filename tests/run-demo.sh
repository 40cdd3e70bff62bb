#!/bin/sh
# Builds orvzelt, installs it into a temporary root (binary in bin/, help text in doc/, data files
# in schemas/) and runs it there against the test doubles, so that nothing on this machine outside
# that root is touched. HELP and VERSION need no controller. The other commands first check the
# controller, here the fake REST tool with a registered agent: ISSELFUPDATE answers, EXPORTCONFIG
# writes and lists the settings, IMPORTCONFIG puts them back, SET starts a request for the test
# baseline image (and rewrites the settings backup) and STATUS shows it. Then the request goes
# through STAGE: the image is attached through the fake controller's virtual DVD drive, the test
# engine is copied out, verified and run, and the applicable components are staged; the request's
# states are printed as the controller saw them. DEPLOY has the test engine install the staged
# components (it needs a reboot), VERIFY finds no reboot yet, ACTIVATE (answered "yes") hands the
# reboot to the fake shutdown, and after a simulated reboot VERIFY marks the request "Activated";
# STATUS shows it, then the appliance's request. Then "orvzelt /svc" runs as the service in the
# background: its first polling step (the automatic mode, "Mode" "ondemand" here) and its stop by
# SIGUSR1 are shown from its log. The road of an appliance's request (registration with the
# controller, take-over of a pending appliance request, its states mirrored back) runs through the
# namespace cache against the fake controller in the end-to-end test shown last.
set -eu
cd "$(dirname "$0")/.."
sh tests/install-deps.sh
cmake -S . -B build -G Ninja -DORVZELT_TEST_HOOKS=ON >/dev/null
ninja -C build >/dev/null
ROOT=$(mktemp -d)
SERVICE=
# A service the demo started and did not see end is killed by its process id.
trap '[ -z "$SERVICE" ] || kill -KILL "$SERVICE" 2>/dev/null; rm -rf "$ROOT"' EXIT
. tests/doubles/baseline/staging-root.inc
# No request yet: SET starts it below.
REQUEST_STATUS=Idle
staging_root build "$ROOT" demo
HOME_DIR="$ROOT/opt/orv/orvzelt"
export ORVZELT_TEST_TIME_SCALE=0.01
# The host's side of a reboot: the agent reads its boot time from "$ROOT/proc/uptime", written
# right before each run from the simulated boot instant; the fake shutdown records what it is
# asked and reboots nothing.
BOOTED_AT=$(($(date +%s) - 3600))
mkdir -p "$ROOT/proc" "$ROOT/sbin"
cp tests/doubles/hosttools/shutdown tests/doubles/hosttools/record.inc "$ROOT/sbin/"
export FAKE_HOSTTOOLS_LOG="$ROOT/hosttools.log"
run() {
    echo "== orvzelt $*"
    up=$(($(date +%s) - BOOTED_AT))
    echo "$up.00 $up.00" > "$ROOT/proc/uptime"
    "$AGENT" "$@" || echo "(exit code $?)"
}
# The request as the fake controller holds it, and the states the agent wrote, in order.
request() {
    python3 - "$STATE" "$ROOT/opt/orv/orvzelt/orvrest/fake_state/calls.jsonl" <<'PY'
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
echo "(installed under the test root $ROOT)"
run /version
run /version short
run /help
run /isselfupdate
run /exportconfig "$ROOT/exported.dat"
echo "== the exported file"
cat "$ROOT/exported.dat"
run /importconfig "$ROOT/exported.dat"
run /set BASELINEURI=http://10.0.0.5/baselines/demo.iso
run /set REBOOTDELAY=120 REBOOTMESSAGE=FirmwareUpdate SAVELOGS=true
echo "== the settings backup SET rewrote"
cat "$HOME_DIR/config/backup_cfg.dat"
run /status
echo "== the request before staging"
request
run /stage
echo "== the request after staging"
request
echo "== the staging directory"
(cd "$HOME_DIR/stagingdirectory" && find . -mindepth 1 | sort)
# The test engine's installation takes a second and needs a reboot to activate the firmware.
echo '{"install": {"sleep_s": 1}}' > "$ROOT/fake_engine/scenario.json"
run /deploy
echo "== the request after the installation"
request
run /verify
echo yes | run /activate
echo "== what the fake shutdown was asked"
grep '^shutdown' "$FAKE_HOSTTOOLS_LOG"
echo "== the request after the activation"
request
echo "== (a simulated reboot)"
BOOTED_AT=$(($(date +%s) - 2))
run /verify
echo "== the request after the reboot"
request
run /status
run /status serversettings
echo "== the last lines of the log file"
tail -n 30 "$HOME_DIR/orvzelt.log" 2>/dev/null || true
echo "== orvzelt /svc in the background, its first polling step, then SIGUSR1"
mkdir -p "$ROOT/var/run"
"$AGENT" /svc </dev/null >/dev/null 2>&1 &
SERVICE=$!
waited=0
while ! grep -q 'PollingIntervalInMinutes=' "$HOME_DIR/orvzelt_service.log" 2>/dev/null && [ "$waited" -lt 600 ]; do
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
unset ORVZELT_TEST_ROOT ORVZELT_TEST_TIME_SCALE
echo "== a pending appliance request through registration, take-over and mirrored states (fake controller)"
ctest --test-dir build -R 'Provider\.FirstReadOfTheAgentsNamespaceRegistersTheAgentOnce|ApplianceSync\.PendingRequestRunsThroughToTheAppliance' \
      --output-on-failure
