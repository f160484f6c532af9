"""End-to-end harness: the real LmjCsAssistant.exe under Wine against the workbench simulator,
the cloud/LLM fake and the OCR stand-in.

Run by ctest on the Linux host, each test in a desktop slot of its own (tests/slots/slots.sh
sets DISPLAY, WINEPREFIX, LMJ_OCR_PORT and LMJ_FAKE_PORT for the slot: its Xvfb, Wine prefix,
OCR service and cloud fake; CMake passes LMJ_BUILD_DIR). Each scenario gets a
folder of its own under <build>/e2e_runs/<name> with a private copy of the assistant, its
config.json, its logs and the simulator's event log. The simulator's event log is the truth of
what was typed and where.
"""

import json
import os
import re
import shutil
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

BUILD = os.environ.get("LMJ_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
FAKE_PORT = int(os.environ.get("LMJ_FAKE_PORT", "18931"))
ASSISTANT_EXE = os.path.join(BUILD, "src", "shell", "LmjCsAssistant.exe")
SIM_EXE = os.path.join(BUILD, "tests", "sim", "workbench_sim.exe")
CTL_EXE = os.path.join(BUILD, "tests", "e2e", "e2e_ctl.exe")


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def wine(args, stderr_path=None, **kwargs):
    stderr = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
    return subprocess.Popen(["wine"] + list(args), env=_wine_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=stderr, **kwargs)


def wine_run(args, timeout=60):
    p = wine(args)
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        return -1


def wait_until(check, timeout, step=0.1):
    """check() until it returns something truthy, or None after the timeout."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


# ---- the workbench simulator --------------------------------------------------------------

_EVENT = re.compile(r'^(\d+) (\d+) (\S+)(.*)$')
_FIELD = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')
_UNESCAPE = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}


class Event:
    def __init__(self, run, seq, ms, name, fields):
        self.run, self.seq, self.ms, self.name, self.fields = run, seq, ms, name, fields

    def get(self, key, default=""):
        return self.fields.get(key, default)

    def __repr__(self):
        return "%d:%d %s %s" % (self.run, self.seq, self.name, self.fields)


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: _UNESCAPE.get(m.group(1), m.group(1)), text)


class Sim:
    """One simulator process (or several in turn, appending to the same event log)."""

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "sim-events.log")
        self.inbox = os.path.join(folder, "sim-inbox.txt")
        self.proc = None
        for path in (self.log_path, self.inbox):
            if os.path.exists(path):
                os.remove(path)
        open(self.inbox, "wb").close()

    def start(self, append=False, timeout=30):
        runs_before = len([e for e in self.events() if e.name == "ready"])
        args = [SIM_EXE, "--log", wine_path(self.log_path), "--inbox", wine_path(self.inbox)]
        if append:
            args.append("--append")
        trace = os.environ.get("LMJ_E2E_SIM_TRACE")
        if trace:
            os.environ["WINEDEBUG"], saved = trace, os.environ.get("WINEDEBUG", "-all")
            self.proc = wine(args, stderr_path=self.log_path + ".trace")
            os.environ["WINEDEBUG"] = saved
        else:
            self.proc = wine(args)
        started = lambda: len([e for e in self.events() if e.name == "ready"]) > runs_before
        wait_until(lambda: started() or self.proc.poll() is not None, timeout)
        if not started():
            raise AssertionError("the simulator did not start (exit code %s)" % self.proc.poll())

    def command(self, text, timeout=10):
        """Hands a command to the simulator and waits until it was run; True when accepted."""
        return self._run(text, timeout).get("ok") in ("1", "true")

    def _run(self, text, timeout=10):
        """The command's own "cmd" event once it was run. Not just the next one: the simulator
        also logs the commands it runs by itself ("after", reactions, the OCR hooks' fire
        lines), and one of those may come first."""
        marker = len([e for e in self.events() if e.name == "cmd"])
        with open(self.inbox, "ab") as f:
            f.write((text + "\n").encode("utf-8"))

        def mine():
            for e in [e for e in self.events() if e.name == "cmd"][marker:]:
                if e.get("text") == text and e.get("source") == "inbox":
                    return e
            return None
        done = wait_until(mine, timeout, 0.05)
        if not done:
            raise AssertionError("the simulator did not take the command: " + text)
        return done

    # ---- the merchant as a second actor (tests/sim/README.md) ----
    # The merchant's actions are real keys and clicks; each is done when its "merchant" event is
    # logged, which these helpers wait for (an action waits for a slow typing under way).

    def merchant_open(self, conv):
        """A click on the conversation's row in the list."""
        return self._merchant("open " + conv, "open")

    def merchant_click_input(self):
        """A click into the input box."""
        return self._merchant("click input", "click")

    def merchant_type(self, text, ms=0, wait=None):
        """Types the text with Unicode key events wherever the keyboard focus is (after a click
        into the box when the focus is not there); ms: the time between two characters. A slow
        typing goes on after this returns unless wait is True."""
        option = "--ms %d " % ms if ms or text.startswith("--ms") else ""
        return self._merchant("type " + option + _escape_command_text(text), "type", not ms if wait is None else wait)

    def merchant_send(self):
        """The workbench's send key (set send_key) as real keys."""
        return self._merchant("send", "send")

    def merchant_clear(self):
        """Ctrl+A and Delete in the input box."""
        return self._merchant("clear", "clear")

    def merchant_copy(self, text):
        """The merchant copies a text: it is on the clipboard."""
        return self._merchant("copy " + _escape_command_text(text), "copy")

    def merchant_paste(self):
        """Ctrl+V: the box gets whatever the clipboard holds now."""
        return self._merchant("paste", "paste")

    def _merchant(self, command, action, wait=True, timeout=30):
        before = self._last_seq()
        if not self.command("merchant " + command):
            return False
        if not wait:
            return True
        done = lambda: [e for e in self.events("merchant") if e.seq > before and e.get("action") == action]
        return bool(wait_until(done, timeout, 0.05))

    def _last_seq(self):
        events = self.events()
        return events[-1].seq if events else 0

    def clipboard(self):
        """The clipboard's Unicode text now; None when it holds no text."""
        last = self._last_seq()
        done = self._run("clipboard")
        for e in self.events("clipboard"):
            if last < e.seq < done.seq:
                return None if e.get("format") == "none" else e.get("text")
        return None

    def lookalike(self, conv, of):
        """conv (added or changed) shows the very identity regions of `of`: only the chat differs."""
        return self.command("lookalike %s %s" % (conv, of))

    def send_key(self, key):
        """The workbench's send key: "enter" or "ctrl_enter"."""
        return self.command("set send_key " + key)

    def prompt_show(self, conv):
        """Shows the service prompt now, placed as its mode says ("prompt cover": over the box)."""
        return self.command("prompt show " + conv)

    def on(self, event, command, when="after"):
        """Arms a one-shot reaction: the command runs the next time the assistant's input event
        (input_click, paste, enter, popup_click, row_click, list_click, relogin_click) arrives, "before" or
        "after" the simulator acts on it, or that many milliseconds after it."""
        if not isinstance(when, str):
            when = "+%d" % when
        return self.command("on %s %s %s" % (event, when, command))

    def inputs(self):
        """{conv: (text, origin)} of every input box that holds text, from a fresh dump."""
        before = self.events()
        last = before[-1].seq if before else 0
        done = self._run("inputs")
        return {e.get("conv"): (e.get("text"), e.get("origin"))
                for e in self.events("input") if last < e.seq < done.seq}

    def on_popup_capture(self, command, contains=()):
        """The next time the assistant reads a message popup, the command runs before the
        assistant gets the text it read (the OCR service's "popup" hook); contains: more text
        the read must hold."""
        return self._hook("popup", command, contains)

    def on_pending_capture(self, command, contains=()):
        """Likewise the next read of the notify region with the pending list's header."""
        return self._hook("pending", command, contains)

    def _hook(self, preset, command, contains):
        self.hooks_armed = True
        return OcrHooks().arm(self, command, preset=preset, contains=contains)

    def drop_hooks(self):
        """Drops this simulator's armed OCR hooks (teardown)."""
        if getattr(self, "hooks_armed", False):
            OcrHooks().drop(self)
            self.hooks_armed = False

    def events(self, name=None):
        try:
            with open(self.log_path, "rb") as f:
                data = f.read().decode("utf-8", "replace")
        except OSError:
            return []
        out, run = [], 0
        for line in data.split("\n")[:-1]:  # the last piece may be a line still being written
            m = _EVENT.match(line.rstrip("\r"))
            if not m:
                continue
            fields = {k: _unescape(v) for k, v in _FIELD.findall(m.group(4))}
            if m.group(3) == "ready":
                run += 1
            out.append(Event(run, int(m.group(1)), int(m.group(2)), m.group(3), fields))
        return [e for e in out if name is None or e.name == name]

    def sent(self):
        return self.events("sent")

    def wait_event(self, name, accept=lambda e: True, timeout=30, after=0):
        """The first event of that name (beyond the first `after` ones) that accept() takes."""
        def find():
            for e in self.events(name)[after:]:
                if accept(e):
                    return e
            return None
        return wait_until(find, timeout, 0.1)

    def quit(self, timeout=15):
        if self.proc is None:
            return
        try:
            with open(self.inbox, "ab") as f:
                f.write(b"quit\n")
            self.proc.wait(timeout=timeout)
        except (subprocess.TimeoutExpired, OSError):
            self.proc.kill()
        self.proc = None


def _escape_command_text(text):
    """A text as a command line carries it: line breaks as \\n, backslashes doubled."""
    return text.replace("\\", "\\\\").replace("\n", "\\n")


class OcrHooks:
    """The OCR service's capture hooks (tools/ocr_service/capture_hook.h): the next recognition
    that matches a hook has the simulator run its command before the caller gets its answer."""

    def __init__(self):
        self.base = "http://127.0.0.1:%s" % os.environ.get("LMJ_OCR_PORT", "47613")

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return json.loads(r.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            raise AssertionError("OCR hook %s %s failed: %s" % (method, path, e.read().decode("utf-8", "replace")))

    def arm(self, sim, command, preset=None, name=None, contains=(), lacks=(), min_width=0, max_width=0,
            timeout_ms=5000):
        """Arms a hook for that simulator; its id."""
        hook = {"inbox": os.path.abspath(sim.inbox), "events": os.path.abspath(sim.log_path), "command": command,
                "contains": list(contains), "lacks": list(lacks), "timeout_ms": timeout_ms}
        for key, value in (("preset", preset), ("name", name), ("min_width", min_width), ("max_width", max_width)):
            if value:
                hook[key] = value
        return self._call("POST", "/hook", hook)["id"]

    def _scope(self, sim):
        return "" if sim is None else "?inbox=" + urllib.parse.quote(os.path.abspath(sim.inbox), safe="")

    def state(self, sim=None):
        """{"armed": [...], "fired": [...]} of that simulator's hooks (all when None)."""
        return self._call("GET", "/hook" + self._scope(sim))

    def drop(self, sim=None):
        return self._call("DELETE", "/hook" + self._scope(sim))["dropped"]


# ---- the cloud and LLM fake ---------------------------------------------------------------

class Fake:
    def __init__(self, port=FAKE_PORT):
        self.base = "http://127.0.0.1:%d" % port

    def control(self, name, arg=None, method="POST", query=""):
        data = None if arg is None else json.dumps(arg, ensure_ascii=False).encode("utf-8")
        url = self.base + "/_fake/" + name + (("?" + query) if query else "")
        req = urllib.request.Request(url, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return json.loads(r.read().decode("utf-8") or "null")
        except urllib.error.HTTPError as e:
            raise AssertionError("fake control %s failed: %s" % (name, e))

    def add_app(self, app_id, secret, profile="any"):
        self.control("app", {"app_id": app_id, "secret": secret, "profile": profile})

    def channel(self, app_id, **settings):
        self.control("channel", dict(settings, app_id=app_id))

    def queue(self, app_id, route, responses):
        self.control("queue", {"app_id": app_id, "route": route, "responses": responses})

    def knowledge(self, app_id, items, total=None):
        arg = {"app_id": app_id, "items": items}
        if total is not None:
            arg["total"] = total
        self.control("knowledge", arg)

    def add_llm_key(self, key, content=None):
        arg = {"key": key}
        if content is not None:
            arg["content"] = content
        self.control("llm", arg)

    def session_message(self, session_id, content, sender="agent"):
        return self.control("session_message", {"session_id": session_id, "sender": sender, "content": content})

    def session_messages(self, session_id, contents, sender="agent"):
        return self.control("session_message", {"session_id": session_id, "sender": sender, "contents": contents})

    def sessions(self, app_id):
        return self.control("sessions", method="GET", query="app_id=" + app_id)

    def requests(self, app_id, route=None):
        query = "app_id=" + app_id + ("&route=" + route if route else "")
        return self.control("log", method="GET", query=query)["requests"]


# ---- the assistant ------------------------------------------------------------------------

# The identity regions switched off (the `identity` key of a config): conversations are told
# apart by their chats only.
NO_IDENTITY_REGIONS = {"shop_region": {"fw": 0}, "buyer_region": {"fw": 0}}


def fast_config(fake_port, app_id, secret, **extra):
    """A config.json that points the assistant at the fakes and shortens the configurable waits
    (poll interval, settle, send delay, the automatic start's 1.5 s after the window opens, the
    agent-reply listener's poll and its retries of a reply it cannot place yet, the quiet time
    before the pending list is looked at, and the least time between two popup reports: the scenarios' buyers write within seconds of each
    other, and with the default 12 s each next popup waited out the rest of it), and nothing
    else."""
    config = {
        "mode": "auto",
        "auto_start_on_launch": True,
        "auto_start_delay_ms": 100,
        "reply_delay_sec": 0.5,
        "send_delay_min": 0.4,
        "notify": {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2, "pending_idle_seconds": 5},
        "yorin": {"base_url": "http://127.0.0.1:%d" % fake_port, "app_id": app_id, "app_secret": secret,
                  "channel_id": "ch1", "sign_mode": "v2", "agent_poll_sec": 2, "agent_retry_gap_sec": 2},
        "llm_verify": {"enabled": False},
        "kb": {"sync_on_start": False},
        "system": {"prevent_sleep": False},
    }
    _merge(config, extra)
    return config


def _merge(into, patch):
    for k, v in patch.items():
        if isinstance(v, dict) and isinstance(into.get(k), dict):
            _merge(into[k], v)
        else:
            into[k] = v


class Assistant:
    """A private copy of the assistant with its own config.json, logs and knowledge cache."""

    def __init__(self, folder, config, knowledge=None):
        self.folder = folder
        self.exe = os.path.join(folder, "LmjCsAssistant.exe")
        shutil.copyfile(ASSISTANT_EXE, self.exe)
        logs = os.path.join(folder, "logs")
        if os.path.isdir(logs):
            shutil.rmtree(logs)
        with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)
        kb_path = os.path.join(folder, "local_kb.json")
        if os.path.exists(kb_path):
            os.remove(kb_path)
        if knowledge is not None:
            entries = [{"id": i + 1, "question": q, "answer": a, "category": ""} for i, (q, a) in enumerate(knowledge)]
            with open(kb_path, "w", encoding="utf-8") as f:
                json.dump({"synced_at": 1, "entries": entries}, f, ensure_ascii=False)
        self.proc = None

    def start(self, *args):
        # What Wine itself says (a process that cannot start at all) goes to wine-stderr.log.
        self.proc = wine([self.exe, "--noelevate"] + list(args),
                         stderr_path=os.path.join(self.folder, "wine-stderr.log"))

    def log(self):
        try:
            with open(os.path.join(self.folder, "logs", "native.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_lines(self):
        # "[time][level] text"
        return [re.sub(r"^\[[^\]]*\]\[[^\]]*\] ", "", l) for l in self.log().replace("\r", "").split("\n") if l]

    def wait_log(self, text, timeout=30, count=1):
        return wait_until(lambda: self.log().count(text) >= count, timeout, 0.2)

    def wait_started(self, text, timeout=60):
        """Until the log has the text, or the program has ended: (True, None) or (False, its
        exit code; None when it still runs)."""
        found = wait_until(lambda: text in self.log() or self.proc.poll() is not None, timeout, 0.1)
        if found and text in self.log():
            return True, None
        return False, self.proc.poll()

    def wait_passes(self, count=2, timeout=30):
        """True once the engine thread has begun `count` more passes of its main loop (so at
        least count-1 whole passes ran since the call): what a check that nothing more happens
        waits for, rather than a guessed while. Seen through e2e_ctl passes."""
        code, _ = run_ctl(["passes", str(count), str(int(timeout * 1000))], timeout + 30)
        return code == 0

    def status(self):
        """The main window's status line, as the window shows it now ("" when there is none)."""
        code, out = run_ctl(["status"], 30)
        return out.strip() if code == 0 else ""

    def stop_watched(self, timeout_ms=30000):
        """The exit request while e2e_ctl watches the window answer and paint until the process
        ends: the figures it printed (ended, ms, closed_ms, looks, unanswered, longest_answer_ms,
        unpainted, longest_paint_ms, stopping_shown) as ints."""
        code, out = run_ctl(["exit-probe", str(timeout_ms)], timeout_ms / 1000 + 30)
        self._ended(code)
        return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", out)}

    def stop(self, timeout_ms=30000):
        """The exit request, as the setup sends it; force only when it is not answered."""
        if self.proc is None:
            return None
        code = wine_run([CTL_EXE, "exit", str(timeout_ms)], timeout=timeout_ms / 1000 + 20)
        self._ended(code)
        return code

    def _ended(self, exit_code):
        """After an exit request: force when it was not answered, then reap the process."""
        if exit_code not in (0, 2):
            wine_run([CTL_EXE, "kill"])
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.proc = None


#: What the assistant does to the workbench, as the simulator logs it.
ACTIONS = ("opened", "click", "select_all", "paste", "sent", "send_skipped", "prompt_edit", "prompt_continue",
           "relogin_click")


def settle(assistant, sim, rounds=8):
    """Waits until the engine has made two passes of its main loop in which it neither did
    anything to the workbench nor logged a line: whatever was still showing then, it has acted on.
    (A pass that handles a message shows in both; within it the engine's reads and its send also
    count as pass beginnings for e2e_ctl.) False when the engine made no pass."""
    state = lambda: (len([e for e in sim.events() if e.name in ACTIONS]), len(assistant.log()))
    for _ in range(rounds):
        before = state()
        if not assistant.wait_passes(2):
            return False
        if state() == before:
            return True
    return False


def run_ctl(args, timeout):
    """e2e_ctl with its output: (exit code, stdout text); -1 when it did not end in time."""
    try:
        done = subprocess.run(["wine", CTL_EXE] + list(args), env=_wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, ""
    return done.returncode, done.stdout.decode("utf-8", "replace")


def run_folder(name):
    folder = os.path.join(BUILD, "e2e_runs", name)
    os.makedirs(folder, exist_ok=True)
    return folder


def unique(stem):
    return "%s_%d_%d" % (stem, os.getpid(), int(time.time() * 1000) % 100000000)
