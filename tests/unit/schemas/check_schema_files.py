#!/usr/bin/python3 -IS
"""Checks the JSON data files installed under schemas/.

The agent reads every one of them with its own JSON reader and sends it to the management
controller through its own writer, so each file must stay within what that pair carries
unchanged:
  - UTF-8 without a byte-order mark, one JSON object with at least one member at the root;
  - no null, and no text "null" in any letter case (the writer turns such a text into null);
  - no empty key, and no key holding a quote, a backslash or a control character (keys are
    written unescaped);
  - arrays only of objects or only of texts, never empty: an array of numbers or of arrays
    cannot be read at all, booleans in an array come back as texts, and an empty array reads
    as an empty list of texts;
  - integers within the signed 32-bit range, other numbers with at most six significant digits.

On top of that the page templates must hold every member that the agent reads with a typed
getter, with that getter's JSON type; the provider entry must give the agent's resource
"orvzelt" a type that carries the provider version; and both message registries must explain
every message id the agent publishes, in the same shape.

Usage: check_schema_files.py <schemas folder> <retcode.cpp>
       check_schema_files.py --self-test <schemas folder> <retcode.cpp>
The second form checks the checker: each of a set of broken copies of the files must fail.
"""

import json
import os
import re
import sys

PROVIDER_VERSION = "1.6.5"

# Members of the two page templates and the JSON type that their readers demand.
BOOL, INT, TEXT, OBJECT = "boolean", "integer", "text", "object"
PAGE_MEMBERS = {
    "ORVZELT.json": {
        "PollingIntervalInMinutes": INT,
        "Mode": TEXT,
        "StagingDirectory": TEXT,
        "OperationRequestor": TEXT,
        "IsSelfUpdate": BOOL,
        "ORVMAVOPID": INT,
        "ServiceState": TEXT,
        "LastOperationTime": TEXT,
        "LastBootUptime": TEXT,
        "ServiceVersion": TEXT,
    },
    "ORVZELTSettings.json": {
        "RequestStatus": TEXT,
        "MessageID": TEXT,
        "UriBaseline": TEXT,
        "AdditionalBaseline": TEXT,
        "UriBaselineVersion": TEXT,
        "OperationMode": TEXT,
        "InstallationOptions": {"Rewrite": BOOL, "Downgrade": BOOL,
                                "FirmwareOnly": BOOL, "SoftwareOnly": BOOL},
        "OptionalComponents": {"NMX": BOOL, "SNMP": BOOL, "WBEM": BOOL},
        "RebootOptions": {"Action": TEXT, "RebootMessage": TEXT, "DelaySeconds": INT},
        "IgnoreWarnings": BOOL,
        "SaveLogs": BOOL,
        "StageRetryCount": INT,
        "StageRetryDelay": INT,
        "TpmByPassFlag": BOOL,
        "Schedule": {"DateTime": TEXT},
    },
}

EXPECTED_FILES = [
    "ORVZELT.json",
    "ORVZELTSettings.json",
    "ORVZELTProvider.json",
    "ORVZELTRegistryEN.json",
    "ORVZELTRegistryJP.json",
    "ORVZELTSchema.json",
    "ORVZELTSettingsSchema.json",
    "ORVZELTSystemInventorySchema.json",
]


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, text):
        self.items.append("%s: %s" % (where, text))


def json_type(value):
    if isinstance(value, bool):
        return BOOL
    if isinstance(value, int):
        return INT
    if isinstance(value, str):
        return TEXT
    if isinstance(value, dict):
        return OBJECT
    if isinstance(value, list):
        return "list"
    if value is None:
        return "null"
    return "number"


def load(path, problems):
    name = os.path.basename(path)
    with open(path, "rb") as handle:
        data = handle.read()
    if data.startswith(b"\xef\xbb\xbf"):
        problems.add(name, "starts with a byte-order mark")
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.add(name, "not valid UTF-8 (%s)" % error)
        return None

    def pairs(items):
        result = {}
        for key, value in items:
            if key in result:
                problems.add(name, "key %r appears twice in one object" % key)
            result[key] = value
        return result

    def constant(word):
        raise ValueError("%s is not JSON" % word)

    try:
        return json.loads(text, object_pairs_hook=pairs, parse_constant=constant)
    except ValueError as error:
        problems.add(name, "does not parse as JSON (%s)" % error)
        return None


def check_form(name, value, where, problems):
    if value is None:
        problems.add(name, "%s is null" % where)
    elif isinstance(value, bool):
        pass
    elif isinstance(value, int):
        if not -2**31 <= value < 2**31:
            problems.add(name, "%s = %d does not fit a signed 32-bit integer" % (where, value))
    elif isinstance(value, float):
        if float("%.6g" % value) != value:
            problems.add(name, "%s = %r needs more than six significant digits" % (where, value))
    elif isinstance(value, str):
        if value.lower() == "null":
            problems.add(name, "%s is the text %r, which is sent as null" % (where, value))
    elif isinstance(value, dict):
        for key, member in value.items():
            if not key or any(c in key for c in '"\\') or any(ord(c) < 0x20 for c in key):
                problems.add(name, "%s has the key %r, which cannot be written as it is" % (where, key))
            check_form(name, member, "%s.%s" % (where, key), problems)
    elif isinstance(value, list):
        if not value:
            problems.add(name, "%s is an empty array, which reads as an empty list of texts" % where)
        kinds = {json_type(item) for item in value}
        if kinds - {OBJECT, TEXT}:
            problems.add(name, "%s holds %s; arrays may hold only objects or only texts"
                         % (where, ", ".join(sorted(kinds - {OBJECT, TEXT}))))
        elif len(kinds) > 1:
            problems.add(name, "%s mixes objects and texts" % where)
        for index, item in enumerate(value):
            check_form(name, item, "%s[%d]" % (where, index), problems)


def check_members(name, node, expected, where, problems):
    for key, kind in expected.items():
        if key not in node:
            problems.add(name, "%s lacks the member %r" % (where, key))
            continue
        value = node[key]
        if isinstance(kind, dict):
            if not isinstance(value, dict):
                problems.add(name, "%s.%s is %s, not an object" % (where, key, json_type(value)))
            else:
                check_members(name, value, kind, "%s.%s" % (where, key), problems)
        elif json_type(value) != kind:
            problems.add(name, "%s.%s is %s, not %s" % (where, key, json_type(value), kind))


def check_provider(name, root, problems):
    resources = root.get("Resources")
    if not isinstance(resources, list):
        problems.add(name, "has no list \"Resources\"")
        return
    agent = [r for r in resources if isinstance(r, dict) and
             (str(r.get("Name", "")).lower() == "orvzelt" or
              str(r.get("href", "")).lower().endswith("/orvzelt"))]
    if len(agent) != 1:
        problems.add(name, "must list exactly one resource \"orvzelt\", lists %d" % len(agent))
        return
    kind = agent[0].get("Type", root.get("Type"))
    if not isinstance(kind, str) or PROVIDER_VERSION not in kind:
        problems.add(name, "the resource \"orvzelt\" has the type %r, which lacks %s"
                     % (kind, PROVIDER_VERSION))


def shape(value):
    if isinstance(value, dict):
        return {key: shape(member) for key, member in value.items()}
    if isinstance(value, list):
        return [shape(item) for item in value]
    return json_type(value)


def check_registries(english, japanese, message_ids, problems):
    for name, root in (("ORVZELTRegistryEN.json", english), ("ORVZELTRegistryJP.json", japanese)):
        messages = root.get("Messages")
        if not isinstance(messages, dict):
            problems.add(name, "has no object \"Messages\"")
            continue
        for message_id in message_ids:
            entry = messages.get(message_id)
            if not isinstance(entry, dict):
                problems.add(name, "has no entry for the message id %r" % message_id)
                continue
            for key in ("Message", "Resolution"):
                if not isinstance(entry.get(key), str) or not entry[key].strip():
                    problems.add(name, "%s has no text %r" % (message_id, key))
    if shape(english) != shape(japanese):
        problems.add("ORVZELTRegistryJP.json", "differs in shape from ORVZELTRegistryEN.json")


def message_ids_of(retcode_source):
    with open(retcode_source, encoding="utf-8") as handle:
        ids = re.findall(r'QStringLiteral\("(\w+)"\)', handle.read())
    if not ids:
        raise SystemExit("no message ids found in %s" % retcode_source)
    return ids


def check_folder(folder, retcode_source):
    problems = Problems()
    files = sorted(f for f in os.listdir(folder) if f.endswith(".json"))
    for expected in EXPECTED_FILES:
        if expected not in files:
            problems.add(expected, "missing from %s" % folder)

    roots = {}
    for name in files:
        root = load(os.path.join(folder, name), problems)
        if root is None:
            continue
        if not isinstance(root, dict) or not root:
            problems.add(name, "the root is not an object with at least one member")
            continue
        check_form(name, root, "root", problems)
        roots[name] = root

    for name, members in PAGE_MEMBERS.items():
        if name in roots:
            check_members(name, roots[name], members, "root", problems)
    if "ORVZELTProvider.json" in roots:
        check_provider("ORVZELTProvider.json", roots["ORVZELTProvider.json"], problems)
    if "ORVZELTRegistryEN.json" in roots and "ORVZELTRegistryJP.json" in roots:
        check_registries(roots["ORVZELTRegistryEN.json"], roots["ORVZELTRegistryJP.json"],
                         message_ids_of(retcode_source), problems)

    return files, problems.items


# Each case breaks one file of a copy of the folder; the check must then report a problem.
def _set(path, value):
    def change(root):
        node = root
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def _drop(path):
    def change(root):
        node = root
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


SELF_TEST_CASES = [
    ("ORVZELTSettings.json", _set(["UriBaseline"], None)),
    ("ORVZELTSettings.json", _set(["RebootOptions", "RebootMessage"], "Null")),
    ("ORVZELTSettings.json", _set(["Extra"], [1, 2])),
    ("ORVZELTSettings.json", _set(["Extra"], [["a"]])),
    ("ORVZELTSettings.json", _set(["Extra"], [])),
    ("ORVZELTSettings.json", _set(["Extra"], [{"a": "b"}, "c"])),
    ("ORVZELTSettings.json", _set(["Extra"], [True])),
    ("ORVZELTSettings.json", _set(["Extra"], 1.2345678)),
    ("ORVZELTSettings.json", _set(["Extra"], 2**31)),
    ("ORVZELTSettings.json", _set(['Ex"tra'], "x")),
    ("ORVZELTSettings.json", _set(["StageRetryCount"], "2")),
    ("ORVZELTSettings.json", _drop(["AdditionalBaseline"])),
    ("ORVZELTSettings.json", _drop(["RebootOptions", "DelaySeconds"])),
    ("ORVZELTSettings.json", _set(["OptionalComponents"], "NMX")),
    ("ORVZELT.json", _set(["IsSelfUpdate"], "false")),
    ("ORVZELT.json", _drop(["ORVMAVOPID"])),
    ("ORVZELTProvider.json", _set(["Resources", 0, "Type"], "ORVZELT.1.5.0")),
    ("ORVZELTProvider.json", _set(["Resources", 0, "Name"], "other")),
    ("ORVZELTRegistryJP.json", _drop(["Messages", "RebootError"])),
    ("ORVZELTRegistryEN.json", _set(["Messages", "Success", "Resolution"], "")),
    ("ORVZELTRegistryJP.json", _set(["Messages", "Success", "NumberOfArgs"], "0")),
]


def self_test(folder, retcode_source):
    import shutil
    import tempfile
    files, items = check_folder(folder, retcode_source)
    failures = ["the shipped files fail: %s" % "; ".join(items)] if items else []
    for number, (name, change) in enumerate(SELF_TEST_CASES):
        with tempfile.TemporaryDirectory() as copy:
            for other in files:
                shutil.copy(os.path.join(folder, other), copy)
            with open(os.path.join(folder, name), encoding="utf-8") as handle:
                root = json.load(handle)
            change(root)
            with open(os.path.join(copy, name), "w", encoding="utf-8") as handle:
                json.dump(root, handle, ensure_ascii=False)
            if not check_folder(copy, retcode_source)[1]:
                failures.append("case %d (%s) was not reported" % (number, name))
    for case in (b"\xef\xbb\xbf{\"a\": \"b\"}", b"{\"a\": \"\xff\"}", b"{}", b"[{\"a\": \"b\"}]",
                 b"{\"a\": \"b\", \"a\": \"c\"}", b"{\"a\": NaN}"):
        with tempfile.TemporaryDirectory() as copy:
            for other in files:
                shutil.copy(os.path.join(folder, other), copy)
            with open(os.path.join(copy, "extra.json"), "wb") as handle:
                handle.write(case)
            if not check_folder(copy, retcode_source)[1]:
                failures.append("the file %r was not reported" % case)
    for line in failures:
        print(line)
    print("%d broken copies checked, %d not reported"
          % (len(SELF_TEST_CASES) + 6, len(failures)))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--self-test":
        return self_test(argv[2], argv[3])
    if len(argv) != 3:
        raise SystemExit(__doc__)
    files, items = check_folder(argv[1], argv[2])
    for line in items:
        print(line)
    print("%d file(s) checked, %d problem(s)" % (len(files), len(items)))
    return 1 if items else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
