"""Handled stays handled, and nothing falls between the paths: every buyer message ends once -
answered, kept as a draft with its reason, or left with a log line that says why - and what is
handled is not opened, posted or drafted again when the workbench announces it once more. The
simulator's event log is the truth of what was typed and opened."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

HOLDING = "好的，马上为您解答，请稍等，亲。"
DRAFT = "已生成草稿待人工确认"
HANDLED = "该消息已处理过（已回复、已转草稿或人工接待），不再重复处理："
# The identity regions switched off: conversations are told apart by their lines only.
NO_IDENTITY_REGIONS = {"shop_region": {"fw": 0}, "buyer_region": {"fw": 0}}


class Outcomes(Scenario):
    def posts(self):
        return [json.loads(p["body"])["content"] for p in self.fake.requests(self.app, "channel")]

    def drafts(self):
        return [l for l in self.assistant.log_lines() if l.startswith(DRAFT)]

    def announce_again(self, conv, text, times=2):
        """The workbench announces the message again: its popup comes back, a few seconds apart
        (past the detector's dedupe of a popup that went away)."""
        for _ in range(times):
            e2e.wait_until(lambda: False, 4)
            self.assertTrue(self.sim.command("popup %s %s" % (conv, text)))
            self.assertTrue(self.sim.wait_event("popup_hidden", lambda e: e.get("by") == "click",
                                                after=len(self.sim.events("popup_hidden")), timeout=20),
                            "the popup announced again was not clicked")
        e2e.wait_until(lambda: False, 4)

    def visitors_of(self, text):
        return [json.loads(p["body"])["visitor_id"] for p in self.fake.requests(self.app, "channel")
                if json.loads(p["body"])["content"] == text]

    def ask_again(self, conv, text):
        """The buyer writes the same words once more, while another conversation is open (so the
        workbench announces it with a popup)."""
        self.assertTrue(self.sim.command("open c1"))
        # Past the popup detector's dedupe of the same words (shortened to 5 s).
        e2e.wait_until(lambda: False, 6)
        self.buyer(conv, text)

    def asked_again_after_the_repeat_window_is_answered_again(self, identity):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        # A repeat window shorter than the handled memory's own (120 s at the least): past the
        # repeat window the answer itself goes again.
        self.start(reply={"repeat_suppress_seconds": 10}, guard={"cooldown_seconds": 1},
                   notify={"dedupe_seconds": 5}, identity=identity)
        question = "这个是什么材质的"
        self.buyer("c2", question)
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，这款是纯棉的"))
        e2e.wait_until(lambda: False, 6)
        self.ask_again("c2", question)
        again = self.wait_sent(after=1)
        self.assertIsNotNone(again, "the question asked again got nothing")
        self.assertEqual((again.get("conv"), again.get("text")), ("c2", "亲，这款是纯棉的"))
        visitors = self.visitors_of(question)
        self.assertEqual(len(visitors), 2, "posted once per line")
        self.assertEqual(len(set(visitors)), 1, "both for the one buyer")
        self.assertNotIn(HANDLED, self.assistant.log())
        self.assertNothingMoreSent(2)

    def test_a_question_asked_again_after_the_repeat_window_is_answered_again(self):
        self.asked_again_after_the_repeat_window_is_answered_again({})

    def test_without_identity_regions_a_question_asked_again_after_the_repeat_window_is_answered_again(self):
        self.asked_again_after_the_repeat_window_is_answered_again(NO_IDENTITY_REGIONS)

    def asked_again_soon_gets_the_holding_reply_and_announced_again_nothing_more(self, identity):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        # The built-in repeat window (30 minutes); the list looked at every few seconds.
        self.start(guard={"cooldown_seconds": 1}, identity=identity,
                   notify={"dedupe_seconds": 5, "hint_dedupe_seconds": 5, "hint_retry_seconds": 5,
                           "pending_seconds": 3, "pending_dedupe_seconds": 3})
        question = "这个是什么材质的"
        self.buyer("c2", question)
        self.assertIsNotNone(self.wait_sent())
        self.ask_again("c2", question)
        held = self.wait_sent(after=1)
        self.assertIsNotNone(held, "the question asked again got nothing")
        self.assertEqual((held.get("conv"), held.get("text")), ("c2", HOLDING))
        self.assertEqual(len(self.visitors_of(question)), 2, "the new line reached the cloud")
        # Announced once more, by its popup and by its row, with no new line: nothing more.
        self.announce_again("c2", question, times=1)
        opened = len([e for e in self.sim.events("opened") if e.get("trigger") == "row"])
        self.assertTrue(self.sim.command("pending add c2 " + question))
        self.assertIsNotNone(self.sim.wait_event("opened", lambda e: e.get("trigger") == "row", after=opened,
                                                 timeout=40), "the row was not opened")
        # Said once for the message, at its popup or here.
        self.assertTrue(self.assistant.wait_log(HANDLED + question, timeout=20))
        self.assertNothingMoreSent(2)
        self.assertEqual(len(self.visitors_of(question)), 2, "posted once per line")
        self.assertEqual(self.drafts(), [])

    def test_a_question_asked_again_soon_gets_the_holding_reply_and_announced_again_nothing_more(self):
        self.asked_again_soon_gets_the_holding_reply_and_announced_again_nothing_more({})

    def test_without_identity_regions_a_question_asked_again_soon_gets_the_holding_reply_and_nothing_more(self):
        self.asked_again_soon_gets_the_holding_reply_and_announced_again_nothing_more(NO_IDENTITY_REGIONS)

    def test_every_popup_whose_preview_is_noise_says_so(self):
        self.fake.channel(self.app, default_reply="亲，在的")
        self.start(notify={"dedupe_seconds": 5, "pending_seconds": 600})
        self.buyer("c2", "在吗")
        self.assertIsNotNone(self.wait_sent())
        # Popups of that buyer whose words are the workbench's own: nothing to answer, and each
        # says why, whatever other reads counted meanwhile - the last one while that buyer's
        # conversation is open already.
        for count, (open_first, noise) in enumerate(
                ((True, "快捷回复已更新"), (True, "服务用语已同步"), (False, "快捷回复已同步")), start=1):
            if open_first:
                self.assertTrue(self.sim.command("open c1"))
            e2e.wait_until(lambda: False, 4)
            self.assertTrue(self.sim.command("popup c2 " + noise))
            self.assertTrue(self.assistant.wait_log("弹窗预览是噪声/过短，本条不走预览兜底：", timeout=30, count=count), noise)
        self.assertNothingMoreSent(1)
        self.assertEqual(self.drafts(), [])

    def test_an_answered_message_announced_again_is_neither_posted_again_nor_held(self):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        self.start(notify={"dedupe_seconds": 5, "hint_dedupe_seconds": 5, "hint_retry_seconds": 5})
        self.buyer("c2", "这个是什么材质的")
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，这款是纯棉的"))
        self.assertTrue(self.sim.command("open c1"))
        self.announce_again("c2", "这个是什么材质的")
        self.assertEqual(self.posts(), ["这个是什么材质的"], "posted once")
        self.assertTrue(self.assistant.wait_log("该消息已处理过（已回复、已转草稿或人工接待），不再重复处理：这个是什么材质的"))
        self.assertNothingMoreSent(1, settle=0)

    def test_without_identity_regions_a_drafted_message_announced_again_is_not_drafted_again(self):
        # No shop or buyer region: the conversation tells whose message it is.
        self.fake.channel(self.app, default_reply="")
        self.start(identity={"shop_region": {"fw": 0}, "buyer_region": {"fw": 0}},
                   notify={"dedupe_seconds": 5, "hint_dedupe_seconds": 5, "hint_retry_seconds": 5})
        self.buyer("c2", "人工客服在吗，我有急事")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        self.assertTrue(self.sim.command("open c1"))
        self.announce_again("c2", "人工客服在吗，我有急事")
        self.assertEqual(len(self.drafts()), 1, self.drafts())
        self.assertEqual(self.posts(), ["人工客服在吗，我有急事"])
        self.assertNothingMoreSent(0, settle=0)

    def test_a_drafted_row_left_on_top_is_not_opened_again_and_the_row_below_is_answered(self):
        # The list's intervals shortened in proportion: a scan and a row's cooling of 3 s each
        # instead of 90 s.
        self.fake.channel(self.app, default_reply="亲，在的", replies={"收纳盒": "亲，收纳盒有现货"})
        self.start(sim_commands=["set rows_until_reply on"],
                   notify={"pending_seconds": 3, "pending_dedupe_seconds": 3, "hint_retry_seconds": 3,
                           "hint_dedupe_seconds": 3})
        # A blocked word: the first buyer's message becomes a draft; its row stays on top.
        self.buyer("c2", "我要退款怎么操作")
        self.assertTrue(self.assistant.wait_log(DRAFT + "（买家提到「退款」，需人工确认）", timeout=40))
        opened_before = len(self.sim.events("opened"))
        # The second buyer's popup goes unseen (the merchant closes it); only its row is left.
        self.assertTrue(self.sim.command("set auto_signs off"))
        self.buyer("c3", "收纳盒还有吗")
        self.assertTrue(self.sim.command("pending add c3 收纳盒还有吗"))
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent, "the row below the drafted one waited")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c3", "亲，收纳盒有现货"))
        # The list opened the drafted row at most once (a row shows no buyer: that read found its
        # message handled); several scans later it has not been opened again.
        self.assertTrue(self.assistant.wait_log("待回复队列：这条已处理过（已回复/已转草稿/人工接待），列表里还在也不再点开：我要退款怎么操作"))
        e2e.wait_until(lambda: False, 10)
        reopened = [e for e in self.sim.events("opened")[opened_before:] if e.get("conv") == "c2"]
        self.assertLessEqual(len(reopened), 1, "the drafted row was opened again and again")
        self.assertEqual(len(self.drafts()), 1, self.drafts())
        self.assertNothingMoreSent(1, settle=0)

    def test_a_buyer_writing_while_the_engine_takes_its_baseline_is_answered(self):
        self.fake.channel(self.app, default_reply="亲，在的")
        # The buyer writes while the starting engine reads the open conversation for its
        # baseline, after its picture was taken: the message and its popup are new. (The list
        # is scanned rarely here: the popup is what tells.)
        e2e.OcrHooks().arm(self.sim, "buyer c2 还有现货吗", name="capture_chat", contains=["收纳盒"])
        self.sim.hooks_armed = True
        # A popup without a countdown looks the same from pass to pass: only its appearing tells.
        self.start(sim_commands=["set countdown 0"], notify={"pending_seconds": 600})
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent, "the message that arrived during the baseline got nothing")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，在的"))
        self.assertEqual(e2e.OcrHooks().state(self.sim)["armed"], [], "the hook fired at the baseline")
        self.assertNothingMoreSent(1)

    def test_messages_the_baseline_took_as_history_while_the_list_shows_them_waiting_are_answered(self):
        self.fake.channel(self.app, default_reply="亲，在的", replies={"发货": "亲，今天下午发货"})
        self.start(workbench={"exit_grace_sec": 3}, sim_commands=["set rows_until_reply on"],
                   notify={"pending_seconds": 3, "pending_dedupe_seconds": 3, "hint_retry_seconds": 3})
        self.sim.quit()
        self.assertTrue(self.assistant.wait_log("引擎已停止", timeout=30))
        # While the assistant is stopped, the open conversation's buyer writes three times; the
        # workbench lists the conversation as waiting.
        self.sim.start(append=True)
        self.burst(["buyer c1 在吗", "buyer c1 还有货吗", "buyer c1 什么时候发货", "pending add c1 什么时候发货"])
        self.assertTrue(self.assistant.wait_log("通知模式基线", timeout=60, count=2))
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent, "the waiting messages got nothing")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c1", "亲，今天下午发货"))


if __name__ == "__main__":
    unittest.main()
