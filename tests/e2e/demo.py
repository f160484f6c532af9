"""The demo: the real assistant answers buyers on the workbench simulator.

Four buyers write in turn: a question the local knowledge base answers, a question the cloud
answers, a request whose reply names a blocked keyword (it becomes a draft for the user), and a
buyer who asks for a human agent, whose reply from the cloud console is relayed into that
buyer's conversation. The output folder gets a transcript, screenshots of the workbench and of
the assistant's main window, the assistant's log and the simulator's event log. Exit code 0 only
when every buyer got what the scenario expects and nothing else was typed.

Run through `./dev.sh demo` (which provides Xvfb, the Wine prefix and the OCR service) or by
ctest as a test. Without LMJ_FAKE_PORT it starts a cloud fake of its own.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys

import lmj_e2e as e2e

APP_ID, SECRET = "demo_app", "demo-secret"
KNOWLEDGE = [("能用电磁炉吗\n电磁炉能用吗", "亲，电磁炉和燃气灶都能用哦")]
DRAFTED = "（买家提到「退款」，需人工确认）"
AGENT_REPLY = "您好，我是人工客服小林，马上为您处理"


class Buyer:
    def __init__(self, conv, message, kind, expected, cloud_reply=None):
        self.conv, self.message, self.kind, self.expected = conv, message, kind, expected
        self.cloud_reply = cloud_reply
        self.typed, self.draft, self.note = [], None, ""

    @property
    def ok(self):
        if self.kind == "草稿":
            return not self.typed and self.draft is not None and self.draft == self.expected
        return self.typed == [self.expected]


def scenario():
    return [
        # c1 is open when the workbench starts: the first buyer writes in another conversation,
        # where the workbench shows its signs of a new message.
        Buyer("c2", "请问能用电磁炉吗", "知识库", KNOWLEDGE[0][1]),
        Buyer("c3", "这个有白色的吗？", "耀林云", "亲，白色有现货的，今天下单明天发",
              cloud_reply=("白色", "亲，白色有现货的，今天下单明天发")),
        Buyer("c1", "我要退款怎么操作", "草稿", DRAFTED + "：亲，可以在订单页申请退款的",
              cloud_reply=("退款", "亲，可以在订单页申请退款的")),
        Buyer("c4", "我想找人工客服", "坐席转发", AGENT_REPLY, cloud_reply=("人工", "")),
    ]


# ---- the cloud fake ----------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_fake():
    port = free_port()
    script = os.path.join(os.path.dirname(__file__), "..", "sim", "cloud_fake", "cloud_fake.py")
    proc = subprocess.Popen([sys.executable, script, "--port", str(port), "--max-lifetime", "0"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fake = e2e.Fake(port)

    def alive():
        try:
            return fake.control("ping", method="GET")
        except Exception:  # not listening yet
            return None
    if not e2e.wait_until(alive, 20):
        proc.kill()
        raise SystemExit("the cloud fake did not start")
    return port, fake, proc


# ---- screenshots -------------------------------------------------------------------------

def bring_to_front(window_class):
    """Raises the window; its rectangle (x, y, w, h) or None."""
    env = dict(os.environ, WINEDEBUG="-all")
    try:
        out = subprocess.run(["wine", e2e.CTL_EXE, "front", window_class], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
    except subprocess.TimeoutExpired:
        return None
    m = re.search(rb"(-?\d+) (-?\d+) (\d+) (\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


def screenshot(path, rect=None):
    args = ["import", "-window", "root"]
    if rect:
        x, y, w, h = rect
        args += ["-crop", "%dx%d+%d+%d" % (w, h, max(x, 0), max(y, 0)), "+repage"]
    return subprocess.run(args + [path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode == 0


# ---- the run -----------------------------------------------------------------------------

class Demo:
    def __init__(self, out, port, fake):
        self.out, self.fake = out, fake
        self.sim = e2e.Sim(out)
        self.buyers = scenario()
        self.fake.add_app(APP_ID, SECRET)
        replies = {b.cloud_reply[0]: b.cloud_reply[1] for b in self.buyers if b.cloud_reply}
        self.fake.channel(APP_ID, default_reply="亲，在的，有什么可以帮您？", replies=replies)
        config = e2e.fast_config(port, APP_ID, SECRET)
        self.assistant = e2e.Assistant(out, config, KNOWLEDGE)

    def drafts(self):
        return [l[len("已生成草稿待人工确认"):] for l in self.assistant.log_lines()
                if l.startswith("已生成草稿待人工确认")]

    def session_of(self, text):
        for sid, messages in self.fake.sessions(APP_ID).get("sessions", {}).items():
            if any(m.get("sender") == "customer" and text in m.get("content", "") for m in messages):
                return sid
        return None

    def serve(self, buyer):
        sent_before, drafts_before = len(self.sim.sent()), len(self.drafts())
        self.sim.command("buyer %s %s" % (buyer.conv, buyer.message))
        if buyer.kind == "坐席转发":
            if not self.assistant.wait_log("耀林云提示该会话已转人工接待", timeout=60):
                buyer.note = "the cloud's takeover was not seen"
                return
            sid = e2e.wait_until(lambda: self.session_of(buyer.message), 30)
            if sid is None:
                buyer.note = "the message did not reach the cloud"
                return
            # The agent answers once the assistant follows the session (its first listing takes
            # what is there as seen).
            polls = lambda: [r for r in self.fake.requests(APP_ID, "session") if "/sessions/%s/" % sid in r["target"]]
            if not e2e.wait_until(polls, 30):
                buyer.note = "the assistant did not follow the cloud session"
                return
            self.fake.session_message(sid, AGENT_REPLY)
        if buyer.kind == "草稿":
            e2e.wait_until(lambda: len(self.drafts()) > drafts_before, 60)
        else:
            self.sim.wait_event("sent", timeout=60, after=sent_before)
        e2e.settle(self.assistant, self.sim)  # anything more that would come for this buyer
        buyer.typed = [e.get("text") for e in self.sim.sent()[sent_before:] if e.get("conv") == buyer.conv]
        new_drafts = self.drafts()[drafts_before:]
        buyer.draft = new_drafts[0] if new_drafts else None

    def run(self):
        self.sim.start()
        self.assistant.start()
        if not self.assistant.wait_log("通知模式基线", timeout=90):
            raise RuntimeError("the assistant did not start watching the workbench")
        for buyer in self.buyers:
            self.serve(buyer)
        e2e.settle(self.assistant, self.sim)
        self.stray = [e for e in self.sim.sent()
                      if not any(e.get("text") in b.typed and e.get("conv") == b.conv for b in self.buyers)]
        self.shots()

    def shots(self):
        # e2e_ctl front has the window repaint before it returns; the main window's figures were
        # refreshed (every 800 ms) while the engine settled.
        self.images = []
        if bring_to_front("WorkbenchSimMain"):
            if screenshot(os.path.join(self.out, "workbench.png")):
                self.images.append("workbench.png")
        rect = bring_to_front("LmjCsAssistantWindow")
        if screenshot(os.path.join(self.out, "desktop.png")):
            self.images.append("desktop.png")
        if rect and screenshot(os.path.join(self.out, "main_window.png"), rect):
            self.images.append("main_window.png")

    def stop(self):
        self.assistant.stop()
        self.sim.quit()

    def transcript(self):
        lines = ["# 演示记录 (demo transcript)", ""]
        for i, b in enumerate(self.buyers, 1):
            lines.append("## %d. %s — %s" % (i, b.conv, "OK" if b.ok else "FAILED"))
            lines.append("- buyer wrote: %s" % b.message)
            lines.append("- expected (%s): %s" % (b.kind, b.expected))
            lines.append("- typed into %s: %s" % (b.conv, " | ".join(b.typed) if b.typed else "(nothing)"))
            if b.draft is not None:
                lines.append("- draft: %s" % b.draft)
            if b.note:
                lines.append("- note: %s" % b.note)
            lines.append("")
        if self.stray:
            lines.append("## typed where nothing was expected")
            lines += ["- %s: %s" % (e.get("conv"), e.get("text")) for e in self.stray]
            lines.append("")
        return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", default=os.path.join(e2e.BUILD, "demo"))
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    fake_proc = None
    if os.environ.get("LMJ_FAKE_PORT"):
        port = e2e.FAKE_PORT
        fake = e2e.Fake(port)
    else:
        port, fake, fake_proc = start_fake()
    demo = Demo(out, port, fake)
    error = None
    try:
        demo.run()
    except Exception as exc:  # reported below; the folder keeps what there is
        error = str(exc)
        demo.stray = []
        demo.images = []
    finally:
        demo.stop()
        if fake_proc:
            fake_proc.kill()
            fake_proc.wait()
    text = demo.transcript()
    with open(os.path.join(out, "transcript.md"), "w", encoding="utf-8") as f:
        f.write(text)
    native_log = os.path.join(out, "logs", "native.log")
    if os.path.exists(native_log):
        shutil.copyfile(native_log, os.path.join(out, "assistant.log"))
    good = error is None and all(b.ok for b in demo.buyers) and not demo.stray
    print(text)
    print("Output folder: %s" % out)
    print("  transcript.md, assistant.log, sim-events.log, %s" % ", ".join(demo.images or ["(no screenshots)"]))
    if error:
        print("Demo stopped: %s" % error)
    print("Result: %d of %d buyers got what they should%s" % (
        sum(b.ok for b in demo.buyers), len(demo.buyers), "" if not demo.stray else ", and %d stray sends" % len(demo.stray)))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
