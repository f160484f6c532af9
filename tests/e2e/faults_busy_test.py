"""Faults from outside the workbench in the middle of a busy moment: several buyers write in the
same second while another program holds the clipboard during one buyer's send, or the cloud fails
one buyer (busy, rate-limited, too slow, refusing, taken over by a person) while it answers the
others. Each buyer's message ends in exactly one outcome (sent once, or a draft with its reason),
no buyer gets another's answer, nothing is counted as sent that was not, and the buyer whose send
failed is not answered later on top of the draft. The simulator's event log is the truth."""

import json
import os
import re
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

SHOP = "棠溪家居生活专营店"
BUYERS = [("c5", "李***"), ("c6", "张***"), ("c7", "周***"), ("c8", "吴***")]
QUESTIONS = ["这款锅有几种尺寸", "包邮到新疆吗", "能放洗碗机吗", "今天下单几天到"]
DRAFT = "已生成草稿待人工确认（"
CLIPBOARD_HELD = "剪贴板被占用（其他程序一直打开着它或没有响应），回复未粘贴，可人工重试"
CLOUD_FAILED = "知识库未命中且AI通道调用失败，转人工"
TAKEN_OVER = "耀林云提示该会话已转人工接待"
HANDLED = "该消息已处理过（已回复、已转草稿或人工接待），不再重复处理："


def answer_for(question):
    return "亲，关于「%s」：可以的哦" % question


class FaultsBusy(Scenario):
    # ---- the busy moment -------------------------------------------------------------------

    def start_busy(self, replies=None, **config):
        """Four buyers of one shop, each with a question of its own that the cloud answers with
        a reply naming it."""
        answers = {q: answer_for(q) for q in QUESTIONS}
        answers.update(replies or {})
        self.fake.channel(self.app, default_reply="亲，在的", replies=answers)
        config.setdefault("guard", {"max_per_minute": 30, "cooldown_seconds": 1})
        config.setdefault("notify", {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2})
        self.start(sim_commands=["conv %s %s %s" % (conv, nick, SHOP) for conv, nick in BUYERS], **config)

    def all_write(self):
        self.burst(["buyer %s %s" % (conv, q) for (conv, _), q in zip(BUYERS, QUESTIONS)])
        return {conv: q for (conv, _), q in zip(BUYERS, QUESTIONS)}

    # ---- what became of each message --------------------------------------------------------

    def posts(self):
        return [json.loads(p["body"]) for p in self.fake.requests(self.app, "channel")]

    def drafts_by_conv(self, asked):
        """(conv, reason) of each draft, in order, from the answer it holds."""
        out = []
        for reason, reply in self.drafts():
            conv = [c for c, q in asked.items() if reply == answer_for(q)]
            self.assertEqual(len(conv), 1, (reason, reply))
            out.append((conv[0], reason))
        return out

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def wait_ended(self, asked, drafts_expected, timeout=150):
        """Until every buyer but those expected as drafts got a send, and that many drafts were
        made; stops early on a send into a conversation with a text not its own."""
        def wrong():
            return [(c, t) for c, t in self.sends() if t != answer_for(asked.get(c, ""))]

        def done():
            convs = {c for c, _ in self.sends()}
            return len(convs) >= len(asked) - drafts_expected and len(self.drafts()) >= drafts_expected
        e2e.wait_until(lambda: done() or wrong(), timeout, 0.5)
        self.assertEqual(wrong(), [], "a buyer got a text that is not the answer to their own question")
        self.assertTrue(done(), "not every buyer's message came to an end: sends %s, drafts %s"
                        % (self.sends(), self.drafts()))

    def assertEachEndedOnce(self, asked, drafted):
        """asked: conv -> question; drafted: conv -> the draft reason expected. Every other buyer
        got exactly one send, of their own answer, typed by the assistant; a drafted buyer got
        no send and exactly one draft with its reason; the status counts only the sends."""
        self.assertTrue(self.settle(), "the engine made no further pass")
        sent = self.sim.sent()
        self.assertTrue(all(e.get("origin") == "assistant" for e in sent), [e.fields for e in sent])
        expected = sorted((c, answer_for(q)) for c, q in asked.items() if c not in drafted)
        self.assertEqual(sorted(self.sends()), expected, "one own answer each, none for a drafted buyer")
        drafts = self.drafts()
        self.assertEqual(sorted(r for r, _ in drafts), sorted(drafted.values()), drafts)
        for conv, reason in drafted.items():
            self.assertNotIn(conv, [c for c, _ in self.sends()], "%s was drafted and answered" % conv)
        # The replies counted are the sends the workbench got.
        # The window shows the count on its next refresh: wait for it to say as many, bounded.
        def counted():
            m = re.search(r"已回 (\d+) 条", self.assistant.status() or "")
            return m is not None and int(m.group(1)) == len(sent)
        e2e.wait_until(counted, 20)
        status = self.assistant.status()
        m = re.search(r"已回 (\d+) 条", status or "")
        self.assertIsNotNone(m, status)
        self.assertEqual(int(m.group(1)), len(sent), status)

    def assertPostedUnderOwnVisitors(self, asked):
        """Every question reached the cloud under one visitor of its own."""
        visitors = {}
        for post in self.posts():
            visitors.setdefault(post["content"], set()).add(post["visitor_id"])
        for q in asked.values():
            self.assertEqual(len(visitors.get(q, ())), 1, visitors)
        self.assertEqual(len({next(iter(visitors[q])) for q in asked.values()}), len(asked), visitors)

    def announce_again(self, conv, text):
        """The workbench announces a message again, with its popup, and the assistant looks."""
        clicked = len([e for e in self.sim.events("opened") if e.get("trigger") == "popup"])
        self.assertTrue(self.sim.command("open c1"))
        self.assertTrue(self.sim.command("popup %s %s" % (conv, text)))
        self.assertIsNotNone(self.sim.wait_event("opened", lambda e: e.get("trigger") == "popup", after=clicked,
                                                 timeout=30), "the popup announced again was not clicked")
        # The engine says why it leaves the message (once per message and buyer): found handled,
        # or, when the popup's words were not read this time, the popup's words unusable or every
        # chat line already seen.
        unread = ("聊天区消息均标记为已见过，且弹窗预览不可用，本轮不发送", "弹窗预览是噪声/过短，本条不走预览兜底：")
        unread_before = [self.assistant.log().count(line) for line in unread]
        self.assertTrue(e2e.wait_until(lambda: HANDLED + text[:20] in self.assistant.log() or
                                       [self.assistant.log().count(line) for line in unread] != unread_before, 30),
                        "the message announced again was left unexplained")

    # ---- another program holds the clipboard -----------------------------------------------

    def clipboard_held(self, after_sends, failures):
        """The buyers write in one moment; once `after_sends` of them have their answers,
        another program takes the clipboard and keeps it until `failures` sends have failed on
        it. Those buyers' answers are drafts with the reason, nothing of theirs was pasted, the
        others are answered; announced again, a drafted message is neither posted nor answered."""
        self.start_busy()
        marker = os.path.join(self.folder, "clipboard-held")
        if os.path.exists(marker):
            os.remove(marker)
        asked = self.all_write() if after_sends else None
        if after_sends:
            self.assertIsNotNone(self.wait_sent(timeout=60, after=after_sends - 1), "nobody was answered")
        holder = e2e.wine([e2e.CTL_EXE, "clipboard", "60000", e2e.wine_path(marker)])
        try:
            self.assertTrue(e2e.wait_until(lambda: os.path.exists(marker), 20), "the clipboard was not taken")
            if asked is None:
                asked = self.all_write()
            self.assertTrue(self.assistant.wait_log("发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台", timeout=60,
                                                    count=failures))
        finally:
            if os.path.exists(marker):
                os.remove(marker)  # the holder lets go
            holder.wait(timeout=40)
        failed = [r for r, _ in self.drafts() if r == CLIPBOARD_HELD]
        self.assertGreaterEqual(len(failed), failures)
        self.wait_ended(asked, len(failed))
        drafted = {}
        for conv, reason in self.drafts_by_conv(asked):
            self.assertNotIn(conv, drafted, "two drafts for one message")
            drafted[conv] = reason
        self.assertEqual(set(drafted.values()), {CLIPBOARD_HELD}, drafted)
        self.assertEachEndedOnce(asked, drafted)
        for conv in drafted:
            self.assertNotIn(conv, [e.get("conv") for e in self.sim.events("paste")], "pasted while held")
        self.assertPostedUnderOwnVisitors(asked)
        # Announced again, a drafted message (the last one: a row's when any was) is neither
        # posted nor answered again.
        posts = len(self.posts())
        last = [c for c, _ in self.drafts_by_conv(asked)][-1]
        self.announce_again(last, asked[last])
        self.assertEachEndedOnce(asked, drafted)
        self.assertEqual(len(self.posts()), posts, "a drafted message was posted again")

    def test_the_clipboard_held_during_one_buyers_send_in_a_burst_drafts_that_buyer_only(self):
        self.clipboard_held(after_sends=1, failures=1)

    def test_the_clipboard_held_as_a_burst_begins_drafts_the_buyer_the_popup_opened(self):
        self.clipboard_held(after_sends=0, failures=1)

    def test_the_clipboard_held_over_two_sends_of_a_burst_drafts_both_buyers_only(self):
        self.clipboard_held(after_sends=1, failures=2)

    # ---- the cloud fails one buyer ------------------------------------------------------------

    def cloud_fails_one_buyer(self, answered_first, responses, reason, **yorin):
        """The cloud answers the first `answered_first` buyers it hears from (the first is the
        one the popup opens, the next ones come through the "待回复" list), then its next
        responses fail the buyer after them; the others are answered. That buyer's message is a
        draft with its reason, posted only as often as the client tries, and neither posted nor
        answered when the workbench announces it again."""
        yorin.setdefault("retry_times", 2)
        self.start_busy(yorin=yorin)
        self.fake.queue(self.app, "channel", [{"pass": True}] * answered_first + responses)
        asked = self.all_write()
        self.wait_ended(asked, 1)
        posts = self.posts()
        failed = posts[answered_first]["content"]
        conv = [c for c, q in asked.items() if q == failed]
        self.assertEqual(len(conv), 1, failed)
        self.assertEachEndedOnce(asked, {conv[0]: reason})
        attempts = [p["content"] for p in posts[answered_first:answered_first + len(responses)]]
        self.assertEqual(attempts, [failed] * len(responses), "the failures hit more than one buyer")
        self.assertPostedUnderOwnVisitors(asked)
        self.announce_again(conv[0], failed)
        self.assertEachEndedOnce(asked, {conv[0]: reason})
        counts = {}
        for p in self.posts():
            counts[p["content"]] = counts.get(p["content"], 0) + 1
        self.assertEqual(counts, dict({q: 1 for q in asked.values()}, **{failed: len(responses)}))

    def test_the_cloud_busy_for_the_buyer_the_popup_opens_drafts_that_buyer_only(self):
        self.cloud_fails_one_buyer(0, [{"status": 503}] * 2, CLOUD_FAILED)

    def test_the_cloud_busy_for_a_buyer_the_list_opens_drafts_that_buyer_only(self):
        self.cloud_fails_one_buyer(1, [{"status": 503}] * 2, CLOUD_FAILED)

    def test_the_cloud_rate_limiting_one_buyer_of_a_burst_drafts_that_buyer_only(self):
        self.cloud_fails_one_buyer(2, [{"status": 429, "json": {"detail": "QPS 超限"}}] * 2, CLOUD_FAILED)

    def test_the_cloud_refusing_one_buyer_of_a_burst_drafts_that_buyer_only(self):
        self.cloud_fails_one_buyer(1, [{"status": 200, "json": {"ok": False, "detail": "渠道入站被拒绝"}}],
                                   CLOUD_FAILED)

    def test_the_cloud_too_slow_for_one_buyer_of_a_burst_drafts_that_buyer_only(self):
        # Each attempt answers after the client's time is up.
        self.cloud_fails_one_buyer(0, [{"pass": True, "delay_ms": 4000}] * 2, CLOUD_FAILED, timeout_sec=2)

    def test_a_person_taking_over_one_buyer_of_a_burst_drafts_that_buyer_only(self):
        # The cloud has the first buyer's conversation with a person: an empty reply. (The
        # popup opens the last buyer who wrote; the first comes through the "待回复" list.)
        self.start_busy(replies={QUESTIONS[0]: ""})
        asked = self.all_write()
        self.wait_ended(asked, 1)
        self.assertEachEndedOnce(asked, {BUYERS[0][0]: TAKEN_OVER})
        self.assertPostedUnderOwnVisitors(asked)
        self.announce_again(BUYERS[0][0], QUESTIONS[0])
        self.assertEachEndedOnce(asked, {BUYERS[0][0]: TAKEN_OVER})
        self.assertEqual(len(self.posts()), len(asked), "a message was posted again")

    def test_an_agent_reply_for_the_buyer_taken_over_in_a_burst_reaches_only_that_buyer(self):
        # The cloud has the first buyer's conversation with a person; while the assistant
        # answers the others, the person replies. The reply goes into that buyer's conversation
        # or becomes a draft, once; no other buyer gets it.
        agent = "您好，我是人工客服小林，这边帮您看一下尺寸"
        self.start_busy(replies={QUESTIONS[0]: ""})
        asked = self.all_write()
        self.assertTrue(self.assistant.wait_log(DRAFT + TAKEN_OVER, timeout=60))
        sid = e2e.wait_until(lambda: next((s for s, messages in self.fake.sessions(self.app)["sessions"].items()
                                           if any(m.get("content") == QUESTIONS[0] for m in messages)), None), 20)
        self.assertIsNotNone(sid)
        self.assertTrue(self.wait_agent_polls(sid, 1), "the listener did not follow the session")
        self.fake.session_message(sid, agent)
        others = {c: q for c, q in asked.items() if c != "c5"}

        def ended():
            relayed = [c for c, t in self.sends() if t == agent] or [r for r in self.drafts() if r[1] == agent[:45]]
            answered = {c for c, t in self.sends() if t == answer_for(others.get(c, ""))}
            return relayed and answered == set(others)
        self.assertTrue(e2e.wait_until(ended, 120, 0.5), (self.sends(), self.drafts()))
        self.assertTrue(self.settle())
        relayed = [c for c, t in self.sends() if t == agent]
        agent_drafts = [r for r in self.drafts() if r[1] == agent[:45]]
        self.assertEqual(len(relayed) + len(agent_drafts), 1, (relayed, agent_drafts))
        self.assertIn(relayed, ([], ["c5"]), "the person's reply went to another buyer")
        expected = sorted([(c, answer_for(q)) for c, q in others.items()] + [(c, agent) for c in relayed])
        self.assertEqual(sorted(self.sends()), expected)
        self.assertTrue(all(e.get("origin") == "assistant" for e in self.sim.sent()))
        self.assertEqual([r for r, _ in self.drafts()].count(TAKEN_OVER), 1, self.drafts())

    def test_the_cloud_failing_a_message_answered_from_its_row_drafts_it_once(self):
        # Before the start, the open conversation's buyer and two others wrote; the workbench
        # lists all three as waiting. The open one's message is history to the engine: its row
        # is answered from the row's words, and the cloud fails that one.
        answers = {q: answer_for(q) for q in QUESTIONS}
        self.fake.channel(self.app, default_reply="亲，在的", replies=answers)
        self.fake.queue(self.app, "channel", [{"pass": True}] * 2 + [{"status": 503}] * 2)
        asked = {"c5": QUESTIONS[0], "c6": QUESTIONS[1], "c1": QUESTIONS[2]}
        commands = ["conv %s %s %s" % (conv, nick, SHOP) for conv, nick in BUYERS]
        commands += ["buyer c5 " + QUESTIONS[0], "buyer c6 " + QUESTIONS[1], "buyer c1 " + QUESTIONS[2],
                     "pending add c1 " + QUESTIONS[2]]
        self.start(sim_commands=commands, yorin={"retry_times": 2}, guard={"cooldown_seconds": 1},
                   notify={"pending_seconds": 2, "hint_retry_seconds": 3, "hint_dedupe_seconds": 3})
        self.wait_ended(asked, 1)
        self.assertEachEndedOnce(asked, {"c1": CLOUD_FAILED})
        self.assertEqual([p["content"] for p in self.posts()].count(QUESTIONS[2]), 2)
        # The draft is its end: no line says it waits to be tried again.
        self.assertEqual([l for l in self.assistant.log_lines() if "未送达耀林云" in l], [])

    def cloud_recovers_for_one_buyer(self, answered_first, responses, **yorin):
        """The cloud answers the first `answered_first` buyers, fails the next one's first
        attempts with `responses` and answers its last attempt: every buyer gets their own
        answer once, and only the failed attempts were posted more than once."""
        yorin.setdefault("retry_times", len(responses) + 1)
        self.start_busy(yorin=yorin)
        self.fake.queue(self.app, "channel", [{"pass": True}] * answered_first + responses)
        asked = self.all_write()
        self.wait_ended(asked, 0)
        self.assertEachEndedOnce(asked, {})
        posts = [p["content"] for p in self.posts()]
        retried = posts[answered_first]
        self.assertEqual(posts[answered_first:answered_first + len(responses) + 1], [retried] * (len(responses) + 1))
        counts = {}
        for p in posts:
            counts[p] = counts.get(p, 0) + 1
        self.assertEqual(counts, dict({q: 1 for q in asked.values()}, **{retried: len(responses) + 1}))
        self.assertPostedUnderOwnVisitors(asked)

    def test_one_slow_answer_in_a_burst_reaches_its_own_buyer_once(self):
        # The first attempt runs past the client's time; the fake still answers it late, and
        # that late answer goes nowhere.
        self.cloud_recovers_for_one_buyer(0, [{"pass": True, "delay_ms": 4000}], timeout_sec=2)

    def test_a_buyer_the_cloud_was_busy_for_once_gets_their_own_answer_once(self):
        self.cloud_recovers_for_one_buyer(1, [{"status": 503}])

    def test_a_buyer_the_cloud_rate_limited_twice_gets_their_own_answer_once(self):
        self.cloud_recovers_for_one_buyer(2, [{"status": 429, "json": {"detail": "QPS 超限"}}] * 2)


if __name__ == "__main__":
    unittest.main()
