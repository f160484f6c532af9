"""The base of every end-to-end scenario: a private folder, the cloud fake with an app of the
scenario's own, the simulator and the assistant, and on failure their logs in the output."""

import os
import re
import shutil
import sys
import time
import unittest

import lmj_e2e as e2e


#: The cloud's reply to a message start_answering was not given.
DEFAULT_REPLY = "亲，在的"


def answer_for(question):
    """The reply of its own start_answering has the cloud give each question."""
    return "亲，关于「%s」：可以的哦" % question


class Scenario(unittest.TestCase):
    #: Knowledge entries (question, answer) for local_kb.json, or None for no cache.
    knowledge = None
    #: The notify settings start_answering uses unless a scenario gives its own, or None.
    answering_notify = None

    def start_answering(self, questions, sim_commands=(), **config):
        """Starts with the cloud answering each question with a reply of its own."""
        self.fake.channel(self.app, default_reply=DEFAULT_REPLY, replies={q: answer_for(q) for q in questions})
        config.setdefault("guard", {"cooldown_seconds": 1})
        if self.answering_notify is not None:
            config.setdefault("notify", dict(self.answering_notify))
        self.start(sim_commands=list(sim_commands), **config)

    def setUp(self):
        self.name = self.id().split(".")[-1]
        self.folder = e2e.run_folder(self.name)
        self.fake = e2e.Fake()
        self.app = e2e.unique("e2e")
        self.fake.add_app(self.app, "e2e-secret")
        self.fake.channel(self.app, default_reply="亲，在的，有什么可以帮您？")
        self.sim = e2e.Sim(self.folder)
        self.assistant = None

    def tearDown(self):
        if self.assistant is not None:
            self.assistant.stop()
        try:
            self.sim.drop_hooks()  # an OCR hook left armed would fire in the next test
        except (AssertionError, OSError):
            pass
        self.sim.quit()
        failed = any(error for _, error in getattr(self._outcome, "errors", []) if error) or \
            bool(getattr(getattr(self._outcome, "result", None), "failures", []))
        if failed or os.environ.get("LMJ_E2E_VERBOSE"):
            self.dump()
        if failed:
            # A retry of the test reuses the folder: keep this run's files for a look.
            shutil.copytree(self.folder, "%s.failed-%d" % (self.folder, int(time.time())), dirs_exist_ok=True)

    def dump(self):
        out = sys.stdout
        out.write("\n---- assistant log (%s) ----\n" % self.folder)
        out.write(self.assistant.log() if self.assistant else "(not started)\n")
        out.write("\n---- simulator events ----\n")
        for e in self.sim.events():
            if e.name not in ("cmd",):
                out.write("%r\n" % e)
        out.flush()

    def burst(self, lines):
        """Hands the simulator several commands at once: it runs them in one go, so the buyers
        write within the same moment."""
        before = len(self.sim.events("cmd"))
        with open(self.sim.inbox, "ab") as f:
            f.write("".join(line + "\n" for line in lines).encode("utf-8"))
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.events("cmd")) >= before + len(lines), 10),
                        "the simulator did not take the burst")

    def start(self, sim_commands=(), **config):
        """Starts the simulator (running sim_commands) and the assistant with auto start, and
        waits until the engine has taken its baseline of what is on screen (without auto start:
        until the main window runs)."""
        self.sim.start()
        for command in sim_commands:
            self.assertTrue(self.sim.command(command), command)
        self.assistant = e2e.Assistant(self.folder, e2e.fast_config(e2e.FAKE_PORT, self.app, "e2e-secret", **config),
                                       self.knowledge)
        self.assistant.start()
        ready = "通知模式基线" if config.get("auto_start_on_launch", True) else "进入消息循环"
        started, code = self.assistant.wait_started(ready)
        self.assertTrue(started, "the assistant did not start (exit code %s)" % code)

    def buyer(self, conv, text):
        self.assertTrue(self.sim.command("buyer %s %s" % (conv, text)))

    def wait_sent(self, accept=lambda e: True, timeout=40, after=0):
        """The first send (beyond the first `after` ones) that accept() takes. A send the
        assistant typed is returned once the assistant has looked at it too (its verdict is in
        its log): until then its send sequence is not over, and a merchant who opens another
        conversation in that moment leaves it unconfirmed."""
        sent = self.sim.wait_event("sent", accept, timeout, after)
        if sent is not None and sent.get("origin") == "assistant" and self.assistant is not None:
            self.wait_send_verdict(sent)
        return sent

    def wait_send_verdict(self, sent, timeout=20):
        """Until the assistant's log has judged as many sends of that text as the simulator
        logged up to it: sent, kept in the box, or not seen."""
        text = sent.get("text")
        count = len([e for e in self.sim.events("sent") if e.get("text") == text and e.seq <= sent.seq])
        # The send sequence's own lines begin after the level; others quote it ("兜底回复已发送：").
        marks = ("] 已发送：" + text[:50], "] 已修改并发送：" + text[:50], "请人工确认：" + text[:30])

        def judged():
            log = self.assistant.log()
            return sum(log.count(m) for m in marks) >= count
        return e2e.wait_until(judged, timeout, 0.1)

    def settle(self):
        """Until the engine has made two passes that did nothing (lmj_e2e.settle)."""
        self.assertIsNotNone(self.assistant, "no assistant runs")
        return e2e.settle(self.assistant, self.sim)

    def session_of(self, text):
        """The cloud session that holds a customer message with this text."""
        def find():
            for sid, messages in self.fake.sessions(self.app).get("sessions", {}).items():
                if any(m.get("sender") == "customer" and text in m.get("content", "") for m in messages):
                    return sid
            return None
        sid = e2e.wait_until(find, 40)
        self.assertIsNotNone(sid, "the message did not reach the cloud")
        return sid

    def drafts(self):
        """(reason, reply) of every draft the log tells of."""
        out = []
        for line in self.assistant.log_lines():
            m = re.match(r"^已生成草稿待人工确认（(.*)）：(.*)$", line)
            if m:
                out.append((m.group(1), m.group(2)))
        return out

    def wait_agent_polls(self, sid, polls, timeout=40):
        """Until the agent-reply listener has asked the cloud for that session's messages `polls`
        more times (each of its rounds asks once per session it follows)."""
        count = lambda: len([r for r in self.fake.requests(self.app, "session") if "/sessions/%s/" % sid in r["target"]])
        before = count()
        return e2e.wait_until(lambda: count() >= before + polls, timeout)

    def assertNothingMoreSent(self, count, settle=True):
        """No more than `count` sends, also once the engine has settled (settle false: now)."""
        if settle:
            self.assertTrue(self.settle(), "the engine made no further pass")
        sent = self.sim.sent()
        self.assertEqual(len(sent), count, [(e.get("conv"), e.get("text")) for e in sent])
