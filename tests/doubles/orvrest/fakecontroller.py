"""Stand-in for the management controller's REST command-line tool, with the controller behind it.

Keeps the controller's resources, session and blob store in a state folder and answers the command
lines the agent runs, as the real tool would: the bracketed HTTP status first on standard output,
then the JSON body; the login prompt and the automatic-login notice on standard error; "Done" after
a login; "ORVREST return code: d" for the blob store. Every run is recorded in calls.jsonl.

The tool `orvrest` beside this module runs main() (the module, imported, is compiled once into
__pycache__ beside it instead of on every run). State folder: $ORVREST_FAKE_HOME, else <folder of
this module and the tool>/../../fake_state. See README.md beside it for the command lines, files and
switches.
"""

import copy
import errno
import fcntl
import fnmatch
import json
import os
import sys
import time

PROVIDER_ARG = "--providerid=ORVZELT-PROVIDER"
PROVIDERS = "/rest/v1/Providers"
MANAGERS = "/rest/v1/Managers"
SYSTEMS = "/rest/v1/Systems"
STORE_PREFIXES = ("/rest/v1/registrystore/", "/rest/v1/schemastore/")
LOGIN_PROMPT = "Please login or pass credentials to complete the operation"
AUTOLOGIN_NOTICE = "x-host-auth-method-used AutoLogin"
VM_EXHAUSTED_TEXT = "Maximum number of connections are already established"
DEFAULT_TOKEN = "0a1b2c3d4e5f60718293a4b5c6d7e8f9"

RAW_METHODS = {"rawget": "GET", "rawput": "PUT", "rawpatch": "PATCH", "rawpost": "POST", "rawdelete": "DELETE"}
WRITE_COMMANDS = ("rawput", "rawpatch", "rawpost")
REASONS = {200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 409: "Conflict",
           412: "Precondition Failed", 500: "Internal Server Error", 503: "Service Unavailable"}

DEFAULT_CONFIG = {
    "login_required": False,
    "login_fails": False,
    "autologin": "never",
    "emit_token": None,
    "ascii_json": False,
    "qvl_lock": False,
    "tpm_unauthorized": False,
    "vm_exhausted": False,
    "hx_patch": "merge",
    "post_location": True,
    "faults": [],
    "triggers": [],
}


# ---- files ------------------------------------------------------------------------------------

def state_home():
    home = os.environ.get("ORVREST_FAKE_HOME")
    if home:
        return home
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "fake_state"))


def agent_lock_path():
    path = os.environ.get("ORVREST_FAKE_LOCKFILE")
    if path:
        return path
    root = os.environ.get("ORVZELT_TEST_ROOT", "")
    if root:
        return os.path.normpath(root) + "/var/run/orvrest.lock"
    return "/var/run/orvrest.lock"


def agent_lock_held():
    """True when another open file description holds the agent's lock (the agent, as it should)."""
    try:
        fd = os.open(agent_lock_path(), os.O_RDONLY | os.O_CLOEXEC | os.O_NOFOLLOW)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        return error.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    finally:
        os.close(fd)
    return False


class Home:
    """The state folder, locked for as long as the object is entered."""

    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self.fd = -1
        self.texts = {}  # each JSON file's text as this run last read or wrote it

    def __enter__(self):
        self.fd = os.open(os.path.join(self.path, "state.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
        self.fd = -1

    def file(self, name):
        return os.path.join(self.path, name)

    def read_json(self, name, default):
        try:
            with open(self.file(name), "r", encoding="utf-8") as handle:
                text = handle.read()
        except FileNotFoundError:
            text = None
        self.texts[name] = text
        if text is None or not text.strip():
            return copy.deepcopy(default)
        return json.loads(text)

    def write_json(self, name, value):
        """Puts the value in place in one rename; a file that already holds this very text stays
        as it is (most runs only read)."""
        text = json.dumps(value, indent=1, ensure_ascii=True) + "\n"
        if self.texts.get(name) == text:
            return
        temp = self.file(name) + ".tmp"
        with open(temp, "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(temp, self.file(name))
        self.texts[name] = text

    def load_config(self):
        config = copy.deepcopy(DEFAULT_CONFIG)
        config.update(self.read_json("config.json", {}))
        return config

    def save_config(self, config):
        self.write_json("config.json", config)

    def load_state(self):
        state = self.read_json("state.json", {})
        state.setdefault("resources", {})
        state.setdefault("session", {})
        return state

    def save_state(self, state):
        self.write_json("state.json", state)

    def next_seq(self):
        try:
            with open(self.file("calls.jsonl"), "rb") as handle:
                return sum(1 for line in handle if line.strip()) + 1
        except FileNotFoundError:
            return 1

    def append_call(self, record):
        with open(self.file("calls.jsonl"), "a", encoding="utf-8") as handle:
            handle.write(json.dumps(record, ensure_ascii=True) + "\n")

    def blob_path(self, namespace, key=None):
        folder = os.path.join(self.path, "blobs", namespace)
        return folder if key is None else os.path.join(folder, key)


# ---- the request ------------------------------------------------------------------------------

class Request:
    """One parsed command line."""

    def __init__(self, argv):
        self.argv = argv
        self.cmd = ""
        self.target = ""        # URI, or the payload file's path for the write commands
        self.path = None        # resource path (URI, or "path" of the payload)
        self.payload = None     # parsed payload object
        self.payload_text = None
        self.payload_error = ""
        self.providerid = PROVIDER_ARG in argv
        self.unexpected = ""    # why the command line is not one the agent may issue
        self.op = ""            # blob store: write, read, list
        self.key = None
        self.namespace = None
        self.file = None
        self.usage_error = ""   # blob store command line the tool itself refuses
        self.parse()

    def parse(self):
        argv = self.argv
        if argv == ["--nologo", "login"]:
            self.cmd = "login"
            return
        if argv[:3] != ["-d", "-v", "--nologo"] or len(argv) < 4:
            self.unexpected = "unknown command line"
            return
        self.cmd = argv[3]
        rest = argv[4:]
        if self.cmd == "rawget":
            if len(rest) == 2 and rest[1] == PROVIDER_ARG:
                self.unexpected = "rawget with a provider id"
            elif len(rest) != 1:
                self.unexpected = "rawget takes one URI"
            else:
                self.target = self.path = rest[0]
        elif self.cmd in ("rawput", "rawpatch", "rawpost", "rawdelete"):
            if len(rest) == 1:
                self.unexpected = self.cmd + " without a provider id"
            elif len(rest) != 2 or rest[1] != PROVIDER_ARG:
                self.unexpected = self.cmd + " takes one argument and the provider id last"
            else:
                self.target = rest[0]
                if self.cmd == "rawdelete":
                    self.path = rest[0]
                else:
                    self.read_payload(rest[0])
        elif self.cmd == "orvgooey":
            if any(arg.startswith("--providerid") for arg in rest):
                self.unexpected = "orvgooey with a provider id"
            else:
                self.parse_blob_arguments([arg for arg in rest if arg != ""])
        else:
            self.unexpected = "unknown command " + self.cmd

    def read_payload(self, name):
        path = name if os.path.isabs(name) else os.path.join(os.getcwd(), name)
        try:
            with open(path, "rb") as handle:
                data = handle.read()
        except OSError as error:
            self.payload_error = "payload file unreadable: " + error.strerror
            return
        self.payload_text = data.decode("utf-8", "replace")
        try:
            # The agent's writer leaves raw control characters in strings; a strict parser refuses them.
            payload = json.loads(data.decode("utf-8", "surrogateescape"), strict=False)
        except ValueError as error:
            self.payload_error = "payload is not JSON: " + str(error)
            return
        if not isinstance(payload, dict) or not isinstance(payload.get("path"), str) or "body" not in payload:
            self.payload_error = "payload needs a text \"path\" and a \"body\""
            return
        self.payload = payload
        self.path = payload["path"]

    def parse_blob_arguments(self, args):
        ops = [arg for arg in args if arg in ("--write", "--read", "--list")]
        if len(ops) != 1:
            self.usage_error = "exactly one of --write, --read, --list"
            return
        self.op = ops[0][2:]
        values = {}
        i = 0
        while i < len(args):
            arg = args[i]
            if arg == ops[0]:
                i += 1
                continue
            if arg not in ("--key", "--namespace", "-f") or i + 1 >= len(args) or arg in values:
                self.usage_error = "unexpected argument " + arg
                return
            values[arg] = args[i + 1]
            i += 2
        wanted = {"--namespace"} if self.op == "list" else {"--key", "--namespace", "-f"}
        if set(values) != wanted:
            self.usage_error = "--%s needs %s" % (self.op, " ".join(sorted(wanted)))
            return
        self.key = values.get("--key")
        self.namespace = values["--namespace"]
        self.file = values.get("-f")
        for name in (self.key, self.namespace):
            if name is not None and (name in ("", ".", "..") or "/" in name or "\0" in name):
                self.usage_error = "invalid blob name " + name
                return


# ---- scripted faults and triggers -------------------------------------------------------------

def matches(entry, request):
    if "cmd" in entry and entry["cmd"] != request.cmd:
        return False
    for field, value in (("path", request.path), ("key", request.key), ("namespace", request.namespace)):
        if field in entry and (value is None or not fnmatch.fnmatchcase(value, entry[field])):
            return False
    if "op" in entry and entry["op"] != request.op:
        return False
    if "written" in entry or "writes" in entry:
        body = request.payload.get("body") if isinstance(request.payload, dict) else None
        if not isinstance(body, dict):
            return False
        for member, value in entry.get("written", {}).items():
            if member not in body or body[member] != value:
                return False
        if any(member not in body for member in entry.get("writes", [])):
            return False
    return True


def parent_signal(name):
    """The signal number of "KILL", "SIGSTOP", "15", ..."""
    import signal  # only a run that signals its parent needs it

    text = str(name).upper()
    if text.isdigit():
        return int(text)
    return int(getattr(signal, text if text.startswith("SIG") else "SIG" + text))


def take(entries, request, before=None):
    """The first live entry matching the request, its counters advanced; None when none applies.
    With `before` given, only the triggers whose "before" flag is that value are looked at."""
    for index, entry in enumerate(entries):
        if before is not None and bool(entry.get("before")) != before:
            continue
        if entry.get("times") is not None and entry["times"] <= 0:
            continue
        if not matches(entry, request):
            continue
        if entry.get("skip", 0) > 0:
            entry["skip"] -= 1
            continue
        if entry.get("times") is not None:
            entry["times"] -= 1
        return index, entry
    return None


OVERRIDING = ("status", "raw_stdout", "return_code", "body")


# ---- the controller ---------------------------------------------------------------------------

def dump(value, config):
    return json.dumps(value, ensure_ascii=bool(config.get("ascii_json")), separators=(",", ":"))


def status_line(code):
    return "[%d] %s" % (code, REASONS.get(code, "Status"))


def merge(target, patch, mode, in_array=False):
    """Merges a patch body into a stored value.

    Objects merge member by member; a null member deletes the member, except inside an array
    merged element by element, where null stands for "leave this as it is". An array patched onto
    an array of the same length merges element by element (unless mode is "replace"); any other
    value replaces the old one.
    """
    if isinstance(patch, dict):
        result = copy.deepcopy(target) if isinstance(target, dict) else {}
        for key, value in patch.items():
            if value is None:
                if not in_array:
                    result.pop(key, None)
            elif key in result:
                result[key] = merge(result[key], value, mode, in_array)
            else:
                result[key] = merge(None, value, mode, in_array)
        return result
    if isinstance(patch, list) and isinstance(target, list) and len(patch) == len(target) and mode != "replace":
        return [copy.deepcopy(old) if new is None else merge(old, new, mode, True) for old, new in zip(target, patch)]
    return copy.deepcopy(patch)


class Controller:
    def __init__(self, state, config, home):
        self.state = state
        self.resources = state["resources"]
        self.config = config
        self.home = home
        self.out = []
        self.err = []
        self.ok = False

    def answer(self, code, body=None, extra=None):
        self.out.append(status_line(code))
        if extra:
            self.out.append(extra)
        if body is not None:
            self.out.append(dump(body, self.config))
        self.ok = 200 <= code < 300

    def provider_resource_hrefs(self):
        collection = self.resources.get(PROVIDERS)
        hrefs = []
        for member in members_of(collection):
            provider = self.resources.get(member)
            if isinstance(provider, dict) and isinstance(provider.get("Resources"), list):
                for item in provider["Resources"]:
                    if isinstance(item, dict) and isinstance(item.get("href"), str) and item["href"]:
                        hrefs.append(item["href"])
        return hrefs

    def under_provider(self, path):
        return any(path == href or path.startswith(href + "/") for href in self.provider_resource_hrefs())

    def debug(self, method, path):
        token = self.config.get("emit_token")
        if token:
            self.err.append("> %s %s" % (method, path))
            self.err.append("< X-Auth-Token: %s" % (token if isinstance(token, str) else DEFAULT_TOKEN))

    # rawget
    def get(self, path):
        if self.config.get("qvl_lock") and path == MANAGERS:
            return self.answer(401)
        if self.config.get("tpm_unauthorized") and path == SYSTEMS:
            return self.answer(401)
        if path in self.resources:
            return self.answer(200, self.resources[path])
        if self.under_provider(path):
            return self.answer(204)
        return self.answer(404)

    # rawput
    def put(self, path, body):
        if not (self.under_provider(path) or path.startswith(STORE_PREFIXES)):
            return self.answer(404)
        existed = path in self.resources
        self.resources[path] = copy.deepcopy(body)
        return self.answer(200 if existed else 201)

    # rawpatch
    def patch(self, path, body):
        if path not in self.resources:
            return self.answer(404)
        old = self.resources[path]
        media = isinstance(old, dict) and "MediaTypes" in old and isinstance(body, dict) and "Image" in body
        if media and body["Image"] is not None and self.config.get("vm_exhausted"):
            return self.answer(400, extra=VM_EXHAUSTED_TEXT)
        new = merge(old, body, self.config.get("hx_patch", "merge"))
        if media:
            new["Inserted"] = body["Image"] is not None
        self.resources[path] = new
        return self.answer(200)

    # rawpost
    def post(self, path, body):
        if path != PROVIDERS or not isinstance(body, dict):
            return self.answer(404 if path != PROVIDERS else 400)
        collection = self.resources.setdefault(PROVIDERS, {})
        if not isinstance(collection, dict):
            return self.answer(500)
        number = self.state.get("next_provider_id")
        if not isinstance(number, int):
            number = 1 + max([provider_number(href) for href in members_of(collection)] + [0])
        member = "%s/%d" % (PROVIDERS, number)
        self.state["next_provider_id"] = number + 1
        provider = copy.deepcopy(body)
        resources = []
        for item in body.get("Resources", []) if isinstance(body.get("Resources"), list) else []:
            if not isinstance(item, dict):
                continue
            entry = copy.deepcopy(item)
            if not entry.get("href"):
                entry["href"] = member + "/" + str(item.get("Name", "")).lower()
            if "Type" not in entry and "Type" in body:
                entry["Type"] = body["Type"]
            resources.append(entry)
        provider["Resources"] = resources
        self.resources[member] = provider
        links = collection.setdefault("links", {})
        links.setdefault("Member", []).append({"href": member})
        return self.answer(201, extra=("Location: " + member) if self.config.get("post_location", True) else None)

    # rawdelete
    def delete(self, path):
        collection = self.resources.get(PROVIDERS)
        if not path or path not in members_of(collection):
            return self.answer(404)
        provider = self.resources.get(path)
        hrefs = []
        if isinstance(provider, dict) and isinstance(provider.get("Resources"), list):
            hrefs = [item["href"] for item in provider["Resources"]
                     if isinstance(item, dict) and isinstance(item.get("href"), str) and item["href"]]
        collection["links"]["Member"] = [m for m in collection["links"]["Member"]
                                         if not (isinstance(m, dict) and m.get("href") == path)]
        self.resources.pop(path, None)
        for key in list(self.resources):
            if any(key == href or key.startswith(href + "/") for href in hrefs):
                del self.resources[key]
        return self.answer(200)

    # orvgooey
    def blob(self, request):
        if request.usage_error:
            self.out.append("Usage error: " + request.usage_error)
            return self.blob_code(2)
        if request.op == "list":
            self.debug("LIST", request.namespace)
            folder = self.home.blob_path(request.namespace)
            keys = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            self.out.extend(keys)
            return self.blob_code(0)
        self.debug(request.op.upper(), request.namespace + "/" + request.key)
        local = request.file if os.path.isabs(request.file) else os.path.join(os.getcwd(), request.file)
        stored = self.home.blob_path(request.namespace, request.key)
        try:
            if request.op == "write":
                with open(local, "rb") as handle:
                    data = handle.read()
                os.makedirs(os.path.dirname(stored), exist_ok=True)
                with open(stored, "wb") as handle:
                    handle.write(data)
                self.out.append("Wrote %d bytes to %s/%s" % (len(data), request.namespace, request.key))
            else:
                with open(stored, "rb") as handle:
                    data = handle.read()
                with open(local, "wb") as handle:
                    handle.write(data)
                self.out.append("Read %d bytes from %s/%s" % (len(data), request.namespace, request.key))
        except OSError as error:
            self.out.append("Error: " + (error.strerror or str(error)))
            return self.blob_code(1)
        return self.blob_code(0)

    def blob_code(self, digit):
        self.out.append("ORVREST return code: %d" % digit)
        self.ok = digit == 0

    def login(self):
        self.debug("POST", "/rest/v1/Sessions")
        self.out.append("Logging in...")
        if self.config.get("login_fails"):
            self.out.append("Login failed: invalid credentials")
            return
        self.state["session"]["logged_in"] = True
        self.out.append("Done")
        self.ok = True

    def serve(self, request):
        if request.cmd == "login":
            return self.login()
        if request.cmd == "orvgooey":
            return self.blob(request)
        if request.payload_error:
            self.out.append(status_line(400))
            self.out.append(request.payload_error)
            return
        self.debug(RAW_METHODS[request.cmd], request.path)
        if request.cmd == "rawget":
            return self.get(request.path)
        if request.cmd == "rawdelete":
            return self.delete(request.path)
        body = request.payload["body"]
        if request.cmd == "rawput":
            return self.put(request.path, body)
        if request.cmd == "rawpatch":
            return self.patch(request.path, body)
        return self.post(request.path, body)

    def apply_fault(self, fault, request):
        """Answers as the fault says; False when the fault only adds text or a delay."""
        if not any(field in fault for field in OVERRIDING):
            return False
        if "raw_stdout" in fault:
            self.out.append(fault["raw_stdout"])
            self.ok = False
        elif request.cmd == "orvgooey" and "status" not in fault:
            self.blob_code(int(fault.get("return_code", 1)))
        else:
            self.answer(int(fault.get("status", 200)), fault.get("body"))
        if "exit_code" in fault:
            self.ok = fault["exit_code"] == 0
        return True

    def apply_trigger(self, trigger):
        for path, value in trigger.get("set", {}).items():
            if value is None:
                self.resources.pop(path, None)
            else:
                self.resources[path] = copy.deepcopy(value)
        for path, body in trigger.get("patch", {}).items():
            self.resources[path] = merge(self.resources.get(path), body, self.config.get("hx_patch", "merge"))
        if "session" in trigger:
            self.state["session"].update(trigger["session"])


def members_of(collection):
    if not isinstance(collection, dict) or not isinstance(collection.get("links"), dict):
        return []
    listed = collection["links"].get("Member")
    if not isinstance(listed, list):
        return []
    return [m["href"] for m in listed if isinstance(m, dict) and isinstance(m.get("href"), str)]


def provider_number(href):
    tail = href.rsplit("/", 1)[-1]
    return int(tail) if tail.isdigit() else 0


# ---- one run ----------------------------------------------------------------------------------

def emit(stream, lines):
    if lines:
        stream.buffer.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
        stream.flush()


def pad(stream, count):
    """Blanks after the answer: an answer as long as the fault says."""
    chunk = b" " * (1 << 20)
    while count > 0:
        stream.buffer.write(chunk[:count])
        count -= len(chunk)
    stream.flush()


def pause(seconds):
    """Waits out a fault's delay. The fake controller's server (fakeserver.py) puts its own wait
    here, one that ends the run when the tool that asked for it is gone."""
    time.sleep(seconds)


def run(argv):
    """Answers one command line on standard output and standard error and records it; returns
    the exit code and the signal to send to the tool's parent afterwards (None for none)."""
    t_start = time.time()
    held_at_start = agent_lock_held()
    request = Request(argv)
    home = Home(state_home())

    # First pass: pick the scripted fault (its delay runs without the state lock).
    fault, fault_index = None, None
    if not request.unexpected:
        with home:
            config = home.load_config()
            state = home.load_state()
            prompted = (request.cmd != "login" and config.get("login_required")
                        and not state["session"].get("logged_in"))
            if not prompted and config.get("faults"):
                chosen = take(config["faults"], request)
                if chosen:
                    fault_index, fault = chosen
                home.save_config(config)
    if fault:
        pause_s = float(fault.get("delay_ms", 0)) / 1000.0 + float(fault.get("hang_s", 0))
        if pause_s > 0:
            pause(pause_s)

    with home:
        config = home.load_config()
        state = home.load_state()
        controller = Controller(state, config, home)
        exit_code = 1
        trigger_index = None
        signal_to_parent = None
        if request.unexpected:
            controller.out.append(status_line(400))
            exit_code = 2
        elif (request.cmd != "login" and config.get("login_required")
              and not state["session"].get("logged_in")):
            controller.err.append(LOGIN_PROMPT)
        else:
            autologin = config.get("autologin", "never")
            if request.cmd != "login" and (autologin == "always" or
                                           (autologin == "until_login" and not state["session"].get("logged_in"))):
                controller.err.append(AUTOLOGIN_NOTICE)
            if config.get("triggers"):
                # Another writer's change that lands between the agent's read and this run.
                chosen = take(config["triggers"], request, before=True)
                if chosen:
                    trigger_index, trigger = chosen
                    controller.apply_trigger(trigger)
            applied = bool(fault and fault.get("applied"))
            if applied:
                # The controller takes the request; the fault's answer replaces the one it gave.
                controller.serve(request)
                controller.out = []
            if not (fault and controller.apply_fault(fault, request)) and not applied:
                controller.serve(request)
            if fault and fault.get("stderr"):
                controller.err.append(fault["stderr"])
            if config.get("triggers"):
                chosen = take(config["triggers"], request, before=False)
                if chosen:
                    trigger_index, trigger = chosen
                    controller.apply_trigger(trigger)
                    if trigger.get("signal_parent") is not None:
                        signal_to_parent = parent_signal(trigger["signal_parent"])
                home.save_config(config)
            home.save_state(state)
            exit_code = 0 if controller.ok else 1

        emit(sys.stdout, controller.out)
        if fault and fault.get("pad_bytes"):
            pad(sys.stdout, int(fault["pad_bytes"]))
        emit(sys.stderr, controller.err)
        record = {
            "seq": home.next_seq(),
            "t_start": t_start,
            "t_end": time.time(),
            "argv": argv,
            "cwd": os.getcwd(),
            "cmd": request.cmd,
            "path": request.path,
            "key": request.key,
            "namespace": request.namespace,
            "providerid_present": request.providerid,
            "payload_text": request.payload_text,
            "stdout": "\n".join(controller.out).encode("utf-8", "surrogateescape").decode("utf-8", "replace"),
            "stderr": "\n".join(controller.err),
            "exit_code": exit_code,
            "agent_lock_held": held_at_start and agent_lock_held(),
            "unexpected": bool(request.unexpected),
            "reason": request.unexpected or request.usage_error or request.payload_error,
            "fault": fault_index,
            "trigger": trigger_index,
        }
        home.append_call(record)
    return exit_code, signal_to_parent


def main(argv):
    exit_code, signal_to_parent = run(argv)
    # After the answer is recorded and the state lock let go: the agent that ran the tool meets
    # the signal with the controller already changed, as when it dies right after a write.
    if signal_to_parent is not None:
        os.kill(os.getppid(), signal_to_parent)
    return exit_code

