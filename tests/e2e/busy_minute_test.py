"""A busy minute loses nothing: a buyer writing five lines at once, lines written while other
buyers' popups replace the conversation's own, a restart between a conversation's answered lines
and its new ones, a complaint read together with a question, the assistant's own reply cut short
by a dialog, look-alike buyers asking the very same words, the relogin guard's own click. Every
buyer line ends as a reply, a draft or a log line that names it, and every reply goes into its
own buyer's conversation. The simulator's event log is the truth of what was typed where."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario, answer_for

DRAFT = "已生成草稿待人工确认"
OLD_CONVERSATION = "判定为切入老会话"
SHOP = "棠溪家居生活专营店"
# What names a buyer line in the log: answered (or chosen), read with the chosen line, answered
# below already, answered from its preview, handled before, or kept as a draft.
NAMED = ("新买家消息(", "并入选中的那条处理，不单独回复：", "这条下面已有卖家回复", "改用弹窗预览回复：",
         "该消息已处理过", "草稿", "老会话里的这条只记不回复：", "所在的一轮没有处理，未回复")
BURST = ["在吗", "看中一款台灯", "有白色的吗", "多少钱一个", "满百包邮吗"]


class BusyMinute(Scenario):
    answering_notify = {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2, "pending_seconds": 3,
                        "pending_dedupe_seconds": 3, "hint_retry_seconds": 5}

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def assertEveryLineNamed(self, lines):
        """Each buyer line stands in a log line that says what became of it."""
        log = self.assistant.log_lines()
        unnamed = [l for l in lines if not any(l in entry and any(n in entry for n in NAMED) for entry in log)]
        self.assertEqual(unnamed, [], "lines that ended without a word")

    def assertOwnAnswersOnly(self, asked):
        """Every send went into a conversation with an answer to one of its own lines."""
        wrong = [(c, t) for c, t in self.sends() if t not in [answer_for(q) for q in asked.get(c, [])]]
        self.assertEqual(wrong, [], "a reply went into another buyer's conversation")

    # ---- many unseen lines behind one trigger ----------------------------------------------------

    def five_lines_in_a_burst(self, identity):
        """A buyer writes five short lines within a moment; the popup announces the last. The
        conversation shows five lines the assistant has not seen: the announced one is answered,
        the others go with it, each named."""
        self.start_answering(BURST, **identity)
        self.burst(["buyer c2 " + line for line in BURST])
        sent = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=60)
        self.assertIsNotNone(sent, "five lines written at once got nothing")
        self.assertEqual(sent.get("text"), answer_for(BURST[-1]))
        self.assertNotIn(OLD_CONVERSATION, self.assistant.log())
        self.assertNothingMoreSent(1)
        self.assertEveryLineNamed(BURST)

    def test_five_lines_in_a_burst_are_answered_by_their_announced_line(self):
        self.five_lines_in_a_burst({})

    def test_without_identity_regions_five_lines_in_a_burst_are_answered_by_their_announced_line(self):
        self.five_lines_in_a_burst({"identity": e2e.NO_IDENTITY_REGIONS})

    def lines_written_while_other_buyers_popups_replace_them(self, last, identity):
        """c3's buyer writes five lines while two other buyers write between them: each of c3's
        popups is replaced by another's at once. `last`: the buyer who writes last, whose popup
        stays up (c3's own: its popup opens it; another's: only its row does)."""
        asked = {"c3": BURST, "c4": ["这个锅能用电磁炉吗", "有小号的吗"], "c2": ["今天下单几天能到"]}
        self.start_answering([q for qs in asked.values() for q in qs], **identity)
        order = [("c3", BURST[0]), ("c4", asked["c4"][0]), ("c3", BURST[1]), ("c2", asked["c2"][0]),
                 ("c3", BURST[2]), ("c3", BURST[3]), ("c3", BURST[4])]
        if last != "c3":
            order.append(("c4", asked["c4"][1]))
        self.burst(["buyer %s %s" % line for line in order])
        answered = lambda: {c for c, _ in self.sends()} >= {c for c, _ in order}
        self.assertTrue(e2e.wait_until(answered, 180), "a buyer was left without an answer: %s" % self.sends())
        self.assertTrue(self.settle())
        self.assertOwnAnswersOnly(asked)
        self.assertIn(("c3", answer_for(BURST[-1])), self.sends(), "c3's newest line was not the one answered")
        self.assertNotIn(OLD_CONVERSATION, self.assistant.log())
        self.assertEveryLineNamed([q for _, q in order])
        if last != "c3":
            opened = [e for e in self.sim.events("opened") if e.get("conv") == "c3"]
            self.assertEqual([e.get("trigger") for e in opened][:1], ["row"], "c3 was opened from its row")

    def test_lines_written_while_other_buyers_popups_replace_them_are_answered_when_their_popup_is_clicked(self):
        self.lines_written_while_other_buyers_popups_replace_them("c3", {})

    def test_without_identity_regions_lines_written_while_popups_replace_them_are_answered_from_their_row(self):
        self.lines_written_while_other_buyers_popups_replace_them("c4", {"identity": e2e.NO_IDENTITY_REGIONS})

    def restart_between_answered_and_new_lines(self, identity):
        """The assistant answers two questions of c7's buyer and restarts; the buyer writes four
        more. The new process has seen none of c7's lines (the oldest may have scrolled away):
        the answered ones are told by the replies below them, the newest is answered and the
        other new ones go with it."""
        asked = ["这个锅能用电磁炉吗", "有小号的吗", "今天下单几天能到", "有黑色的吗", "有礼品盒吗", "满百包邮吗"]
        # Short replies of their own, so that most of the conversation stays in view.
        replies = {asked[0]: "亲，可以用的", asked[1]: "亲，有小号的", asked[5]: "亲，满百包邮"}
        self.fake.channel(self.app, default_reply="亲，在的", replies=replies)
        self.start(guard={"cooldown_seconds": 1}, notify=dict(self.answering_notify),
                   sim_commands=["conv c7 李*** " + SHOP], **identity)
        for n, question in enumerate(asked[:2]):
            # Written while another conversation is open, so the workbench announces it.
            self.assertTrue(self.sim.command("open c1"))
            self.buyer("c7", question)
            self.assertIsNotNone(self.wait_sent(lambda e: e.get("conv") == "c7", after=n), question)
        self.assertTrue(self.sim.command("open c1"))
        self.assistant.stop()
        self.assistant.start()
        self.assertTrue(self.assistant.wait_log("通知模式基线", timeout=60, count=2), "the assistant did not start again")
        self.burst(["buyer c7 " + q for q in asked[2:]])
        sent = self.wait_sent(lambda e: e.get("conv") == "c7", timeout=60, after=2)
        self.assertIsNotNone(sent, "the lines written after the restart got nothing")
        self.assertEqual(sent.get("text"), replies[asked[5]])
        self.assertNotIn(OLD_CONVERSATION, self.assistant.log())
        self.assertNothingMoreSent(3)
        self.assertEqual(self.sends()[:2], [("c7", replies[q]) for q in asked[:2]])
        self.assertEveryLineNamed(asked[1:])
        self.assertIn("这条下面已有卖家回复，按已回复处理，不再单独回复：" + asked[1], self.assistant.log())

    def test_after_a_restart_the_new_lines_of_a_conversation_with_answered_ones_are_answered(self):
        self.restart_between_answered_and_new_lines({})

    def test_without_identity_regions_after_a_restart_the_new_lines_are_answered(self):
        self.restart_between_answered_and_new_lines({"identity": e2e.NO_IDENTITY_REGIONS})

    # ---- a complaint in another line's round -----------------------------------------------------

    def test_a_refund_read_together_with_a_question_makes_the_round_a_draft(self):
        refund, question = "台灯坏了我要退款", "请问插座是什么材质的"
        self.start_answering([refund, question])
        self.burst(["buyer c3 " + refund, "buyer c3 " + question])
        self.assertTrue(self.assistant.wait_log(DRAFT + "（买家提到「退款」，需人工确认）", timeout=60))
        self.assertNothingMoreSent(0)
        self.assertIn(("买家提到「退款」，需人工确认", answer_for(question)), self.drafts())
        # (The recogniser may read a unit more or less in it.)
        self.assertTrue(any(refund[:4] in l and "命中「退款」" in l for l in self.assistant.log_lines()),
                        "the draft does not name the refund line")
        self.assertEveryLineNamed([refund[:4], question])

    # ---- the assistant's own reply cut short -----------------------------------------------------

    def a_dialog_over_a_paste(self, identity):
        """The logged-out dialog comes up over c2 as the reply is pasted: the send stops before
        the send key and leaves the reply in c2's box. Once the dialog is gone, that text is the
        assistant's own: the popups of four other buyers are answered (the first while c2 is
        open), and c2's next message, after all of them, replaces it."""
        q1, q2 = "这个锅能用电磁炉吗", "有小号的吗"
        others = [("c3", "今天下单几天能到"), ("c4", "尺寸是多大的"), ("c5", "有礼品盒吗"), ("c6", "有白色的吗")]
        self.start_answering([q1, q2] + [q for _, q in others],
                             sim_commands=["conv c5 李*** " + SHOP, "conv c6 张*** " + SHOP], **identity)
        self.assertTrue(self.sim.on("paste", "relogin show"))
        self.buyer("c2", q1)
        self.assertTrue(self.assistant.wait_log("按发送键前：工作台已不是这条回复的会话", timeout=60))
        self.assertIsNotNone(self.sim.wait_event("relogin_hidden", timeout=60), "the dialog stayed")
        self.assertEqual(self.sim.inputs().get("c2"), (answer_for(q1), "assistant"))
        for conv, question in others:
            self.buyer(conv, question)
            sent = self.wait_sent(lambda e, c=conv: e.get("conv") == c, timeout=60)
            self.assertIsNotNone(sent, "%s got nothing: the reply left in c2's box held it back" % conv)
            self.assertEqual(sent.get("text"), answer_for(question))
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c2", q2)
        again = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=60)
        self.assertIsNotNone(again, "the reply left in the box held its conversation back")
        self.assertEqual(again.get("text"), answer_for(q2))
        self.assertNothingMoreSent(len(others) + 1)
        self.assertNotIn("输入框里已有未发送的文字", self.assistant.log())
        self.assertEqual(self.sim.inputs().get("c2", ("", ""))[0], "", "c2's box still holds a text")

    def test_the_assistants_reply_cut_short_by_a_dialog_holds_nobody_back(self):
        self.a_dialog_over_a_paste({})

    def test_without_identity_regions_the_assistants_reply_cut_short_by_a_dialog_holds_nobody_back(self):
        self.a_dialog_over_a_paste({"identity": e2e.NO_IDENTITY_REGIONS})

    # ---- look-alike buyers with the same words ---------------------------------------------------

    def look_alikes_asking_the_same(self, identity):
        """c5 and c6 show the very same identity regions; c5's chat has an earlier exchange, c6's
        only the question. Both ask the same words: each is a buyer of their own and gets the
        answer, posted to the cloud as two visitors."""
        question = "这个锅能用电磁炉吗"
        self.start_answering([question], sim_commands=[
            "conv c5 李*** " + SHOP, "conv c6 李*** " + SHOP, "lookalike c6 c5",
            "buyer c5 你好，请问这款保温杯有粉色的吗？", "seller c5 亲，粉色暂时缺货，预计下周到。"], **identity)
        self.buyer("c5", question)
        first = self.wait_sent(lambda e: e.get("conv") == "c5", timeout=60)
        self.assertIsNotNone(first)
        self.assertEqual(first.get("text"), answer_for(question))
        self.buyer("c6", question)
        second = self.wait_sent(lambda e: e.get("conv") == "c6", timeout=60)
        self.assertIsNotNone(second, "the look-alike buyer asking the same words got nothing")
        self.assertEqual(second.get("text"), answer_for(question))
        self.assertNothingMoreSent(2)
        visitors = [json.loads(p["body"])["visitor_id"] for p in self.fake.requests(self.app, "channel")
                    if json.loads(p["body"])["content"] == question]
        self.assertEqual(len(visitors), 2, "each asked once")
        self.assertEqual(len(set(visitors)), 2, "two buyers, two visitors")

    def test_look_alike_buyers_asking_the_same_words_are_two_buyers(self):
        self.look_alikes_asking_the_same({})

    def test_without_identity_regions_two_buyers_asking_the_same_words_are_two_buyers(self):
        self.look_alikes_asking_the_same({"identity": e2e.NO_IDENTITY_REGIONS})

    # ---- the assistant's own click ---------------------------------------------------------------

    def test_the_relogin_guards_own_click_is_not_taken_for_the_merchants_hand(self):
        question = "这个锅能用电磁炉吗"
        self.start_answering([question])
        # The buyer writes the moment the guard's click reconnects the workbench.
        self.assertTrue(self.sim.on("relogin_click", "buyer c2 " + question))
        self.assertTrue(self.sim.command("relogin show"))
        sent = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=90)
        self.assertIsNotNone(sent)
        self.assertEqual(sent.get("text"), answer_for(question))
        self.assertNotIn("工作台前有人正在使用键盘或鼠标", self.assistant.log())


if __name__ == "__main__":
    unittest.main()
