#!/usr/bin/python3 -IS
"""Prints the benchmark table of tests/bench/run.sh from its figures file (key=value lines).

Main road: per command, the child time is the union of the intervals in which a REST tool run or
an engine run was alive within the command's window: from its record's start less the double's
start-up (measured on the same doubles in the same run) to its record's end. The agent's own
share is the wall time outside that union."""

import json
import os
import sys

# REST tool runs per command of the main road and per automatic run of the idle service before
# the agent stopped repeating reads and unchanged writes, measured on the same road: a fixed
# reference for the runs of this build.
RUNS_BEFORE = {"SET BASELINEURI": 30, "STAGE": 35, "DEPLOY": 38, "ACTIVATE (yes)": 36, "VERIFY (rebooted)": 29,
               "STATUS": 26}
SERVICE_RUNS_BEFORE = 18
# What one run of the REST tool costs against a real controller (its start-up, a login check and
# a network round trip take 0.2 to 2 s): the estimate's figure.
SECONDS_PER_TOOL_RUN = 0.5


def load(path):
    figures = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            key, _, value = line.rstrip("\n").partition("=")
            figures[key] = value
    return figures


def jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as handle:
        return [json.loads(line) for line in handle if line.strip()]


def engine_runs(home):
    """(start, end) of every engine run that recorded its end."""
    ends = {entry["seq"]: entry["t_end"] for entry in jsonl(os.path.join(home, "ends.jsonl"))}
    return [(call["t_start"], ends[call["seq"]]) for call in jsonl(os.path.join(home, "calls.jsonl"))
            if call.get("t_start") is not None and call["seq"] in ends]


def start_up(spec, recorded):
    """Seconds per run that the double spends before its record starts and after it ends."""
    runs, t0, t1 = spec.split("|")[:3]
    wall = (int(t1) - int(t0)) / 1e9 / int(runs)
    inside = sum(end - start for start, end in recorded) / max(len(recorded), 1)
    return max(wall - inside, 0.0)


def union_length(intervals, low, high):
    total = 0.0
    reach = low
    for start, end in sorted((max(s, low), min(e, high)) for s, e in intervals):
        if end <= reach:
            continue
        total += end - max(start, reach)
        reach = end
    return total


def ratio(baseline, agent):
    return "%.2f" % (baseline / agent) if agent > 0 else "n/a"


def print_tool_runs(runs_now, service_runs_now):
    """REST tool runs before (the fixed reference) and now, and what they would take against a
    real controller."""
    print("REST tool runs, before (a fixed reference) and now, and their time at %.1f s per run against a real"
          " controller" % SECONDS_PER_TOOL_RUN)
    header = ("command", "before", "now", "saved", "est. before", "est. now")
    lines = []
    for name, before in RUNS_BEFORE.items():
        now = runs_now.get(name, 0)
        lines.append((name, before, now))
    lines.append(("the six commands", sum(RUNS_BEFORE.values()), sum(runs_now.get(n, 0) for n in RUNS_BEFORE)))
    lines.append(("automatic run (idle)", SERVICE_RUNS_BEFORE, service_runs_now))
    rows = [(name, "%g" % before, "%g" % now, "%g" % (before - now), "%.1f s" % (before * SECONDS_PER_TOOL_RUN),
             "%.1f s" % (now * SECONDS_PER_TOOL_RUN)) for name, before, now in lines]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  " + "  ".join(str(v).ljust(w) if i == 0 else str(v).rjust(w) for i, (v, w) in enumerate(zip(row, widths))))


def main():
    f = load(sys.argv[1])
    tool_spec = f["tool_start_runs"]
    tool_start = start_up(tool_spec, [(c["t_start"], c["t_end"]) for c in jsonl(tool_spec.split("|")[3])])
    engine_spec = f["engine_start_runs"]
    engine_start = start_up(engine_spec, engine_runs(engine_spec.split("|")[3]))
    tools = [(c["t_start"], c["t_end"]) for c in jsonl(f["road_tool_calls"])]
    engines = engine_runs(f["road_engine_home"])

    print("orvzelt benchmarks, build %s, %s" % (f["build"], f["date"]))
    print("machine: %s" % f["machine"])
    print("load average (1, 5, 15 min) before: %s, after: %s" % (f["load_before"], f["load_after"]))
    print()
    print("Main road: the installed agent against the fake controller, fake engine and test image "
          "(fixed waits at time scale %s)" % f["road_scale"])
    header = ("command", "exit", "state after", "wall ms", "tool runs", "tool ms", "engine runs", "engine ms",
              "host tool runs", "agent ms", "agent %")
    rows = []
    runs_now = {}
    with open(f["road_steps"], encoding="utf-8") as handle:
        for line in handle:
            name, code, t0, t1, state, host = line.rstrip("\n").split("|")
            low, high = int(t0) / 1e9, int(t1) / 1e9
            wall = high - low
            mine_tools = [(s - tool_start, e) for s, e in tools if low <= s <= high]
            mine_engines = [(s - engine_start, e) for s, e in engines if low <= s <= high]
            tool_time = union_length(mine_tools, low, high)
            engine_time = union_length(mine_engines, low, high)
            child = union_length(mine_tools + mine_engines, low, high)
            agent = wall - child
            runs_now[name] = len(mine_tools)
            rows.append((name, code, state, "%.0f" % (wall * 1000), str(len(mine_tools)), "%.0f" % (tool_time * 1000),
                         str(len(mine_engines)), "%.0f" % (engine_time * 1000), host, "%.0f" % (agent * 1000),
                         "%.1f" % (100 * agent / wall)))
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  " + "  ".join(str(v).ljust(w) if i < 3 else str(v).rjust(w) for i, (v, w) in enumerate(zip(row, widths))))
    print("  (tool and engine ms: the time in which such a run was alive, counted once where runs overlap,")
    print("   the doubles' Python start-up included: %.1f ms per tool run, %.1f ms per engine run, measured"
          % (tool_start * 1000, engine_start * 1000))
    print("   on the same doubles in this run; the fake host tools are shell scripts, mount and umount")
    print("   with a Python helper, and their time stays in the agent's share)")
    print()
    print_tool_runs(runs_now, float(f["idle_calls"]) / max(float(f["idle_runs"]), 1.0))
    print()

    print("Against a baseline (ratio: the baseline's cost over the agent's; 1.00 is as cheap)")
    version_ms, true_ms = float(f["version_ms"]), float(f["true_ms"])
    version_rss, true_rss = float(f["version_rss_kib"]) / 1024, float(f["true_rss_kib"]) / 1024
    staging, cp = float(f["staging_mibs"]), float(f["cp_mibs"])
    verify, sha = float(f["verify_s"]), float(f["sha512sum_s"])
    inventory, bare = float(f["inventory_inventory_ms"]), float(f["inventory_bare_ms"])
    json_tree, json_bare = float(f["json_tree_ms"]), float(f["json_bare_ms"])
    xml_tree, xml_bare = float(f["xml_tree_ms"]), float(f["xml_bare_ms"])
    lines = [
        ("figure", "agent", "baseline", "ratio"),
        ("orvzelt /version, wall", "%.2f ms" % version_ms, "/bin/true %.2f ms" % true_ms, ratio(true_ms, version_ms)),
        ("orvzelt /version, peak RSS", "%.1f MiB" % version_rss, "/bin/true %.1f MiB" % true_rss,
         ratio(true_rss, version_rss)),
        ("STAGE's copy of %s MiB" % f["staging_mib"], "%.0f MiB/s" % staging, "cp -r %.0f MiB/s" % cp,
         ratio(staging, cp)),
        ("engine file verification, %s MiB" % f["verify_mib"], "%.3f s" % verify, "sha512sum -c %.3f s" % sha,
         ratio(sha, verify)),
        ("report of %s components into SystemInventory" % f["inventory_components"], "%.1f ms" % inventory,
         "QXmlStreamReader %.1f ms" % bare, ratio(bare, inventory)),
        ("settings tree, 1 MB JSON answer", "%.1f ms" % json_tree, "jsoncpp %.1f ms" % json_bare,
         ratio(json_bare, json_tree)),
        ("settings tree, 1 MB plain XML", "%.1f ms" % xml_tree, "QXmlStreamReader %.1f ms" % xml_bare,
         ratio(xml_bare, xml_tree)),
    ]
    widths = [max(len(r[i]) for r in lines) for i in range(4)]
    for row in lines:
        print("  " + "  ".join(v.ljust(w) if i < 3 else v.rjust(w) for i, (v, w) in enumerate(zip(row, widths))))
    print()

    scale, window, cpu = float(f["idle_scale"]), float(f["idle_window_s"]), float(f["idle_cpu_s"])
    schedule = window / scale
    print("Idle service (\"Mode\" \"ondemand\", 5-minute polling interval), %.0f s at time scale %.2f: %.0f minutes"
          " of its schedule" % (window, scale, schedule / 60))
    print("  CPU %.2f s in the window, %.2f s per hour of its schedule; peak RSS %.1f MiB; %s automatic runs,"
          " %s controller calls" % (cpu, cpu * 3600 / schedule, float(f["idle_rss_kib"]) / 1024, f["idle_runs"],
                                    f["idle_calls"]))


if __name__ == "__main__":
    main()
