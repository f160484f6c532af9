"""The reply path end to end: a buyer's message on the workbench is detected, read, answered
and typed into that buyer's conversation - or kept as a draft with its reason. The simulator's
event log says what was typed and where; the assistant's log says why."""

import difflib
import json
import os
import time
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

HOLDING = "好的，马上为您解答，请稍等，亲。"
TAKEOVER_DRAFT = "已生成草稿待人工确认（耀林云提示该会话已转人工接待）"


class ReplyPath(Scenario):
    def drafts(self):
        return [l for l in self.assistant.log_lines() if l.startswith("已生成草稿待人工确认")]

    def channel_posts(self):
        return self.fake.requests(self.app, "channel")

    def test_popup_gets_the_cloud_reply_in_that_conversation(self):
        self.fake.channel(self.app, default_reply="亲，白色有现货的哦")
        self.start()
        self.buyer("c2", "这个有白色的吗？")
        sent = self.wait_sent()
        self.assertIsNotNone(sent, "nothing was typed")
        self.assertEqual(sent.get("conv"), "c2")
        self.assertEqual(sent.get("text"), "亲，白色有现货的哦")
        self.assertNothingMoreSent(1)

    def test_a_knowledge_hit_wins_over_the_cloud_and_still_reaches_it(self):
        self.knowledge = [("什么时候发货\n几天能发货", "亲，付款后48小时内发货哦")]
        self.fake.channel(self.app, default_reply="云端的回答")
        self.start()
        self.buyer("c3", "什么时候发货")
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c3", "亲，付款后48小时内发货哦"))
        posts = self.channel_posts()
        self.assertEqual(len(posts), 1, "the message still goes to the cloud")
        self.assertIn("什么时候发货", posts[0]["body"])
        self.assertNothingMoreSent(1)

    def test_a_blocked_keyword_becomes_a_draft(self):
        self.fake.channel(self.app, default_reply="亲，可以申请退款的")
        self.start()
        self.buyer("c2", "我要退款怎么操作")
        self.assertTrue(self.assistant.wait_log("已生成草稿待人工确认（买家提到「退款」，需人工确认）：亲，可以申请退款的"))
        self.assertEqual(len(self.channel_posts()), 1, "the cloud still sees the message")
        self.assertNothingMoreSent(0)

    def test_a_takeover_becomes_a_draft_and_is_not_posted_again(self):
        window = 2  # seconds the engine keeps a handled message's hints and popups in mind
        self.fake.channel(self.app, default_reply="")
        self.start(notify={"hint_retry_seconds": window, "hint_dedupe_seconds": window, "dedupe_seconds": window,
                           "remind_min_interval": 2})
        self.buyer("c2", "人工客服在吗，我有急事")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        # The workbench keeps announcing the unanswered message: the message is with the user
        # now, not drafted and posted again and again. Each announcement comes once the engine's
        # memory of the last one has run out (the rule is one of time), and is clicked.
        for n in range(2):
            clicked = time.monotonic()
            self.assertTrue(self.settle())
            time.sleep(max(0.0, clicked + window + 0.5 - time.monotonic()))
            self.assertTrue(self.sim.command("popup c2 人工客服在吗，我有急事"))
            self.assertIsNotNone(self.sim.wait_event("opened", lambda e: e.get("trigger") == "popup", after=n + 2),
                                 "the announcement was not looked at")
        self.assertTrue(self.settle())
        self.assertEqual(len(self.drafts()), 1, self.drafts())
        self.assertEqual(len(self.channel_posts()), 1)
        self.assertNothingMoreSent(0, settle=0)

    def test_a_repeated_reply_is_replaced_by_the_holding_reply_once(self):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        self.start(guard={"cooldown_seconds": 1})
        self.buyer("c2", "这个是什么材质的")
        self.assertIsNotNone(self.wait_sent())
        # Each later question comes while another conversation is open, as the workbench then
        # announces it with its popup.
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c2", "材质是什么呀")
        held = self.wait_sent(after=1)
        self.assertIsNotNone(held)
        self.assertEqual((held.get("conv"), held.get("text")), ("c2", HOLDING))
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c2", "到底什么材质")
        self.assertTrue(self.assistant.wait_log("原回复重复被抑制，兜底回复也未发出", timeout=40))
        self.assertNothingMoreSent(2, settle=1)

    def test_the_service_prompt_is_cleared_with_edit_and_the_reply_typed_again(self):
        # The conversation's last seller message equals the first reply: the workbench stops
        # that send with its prompt. The next reply clears the prompt and replaces the text.
        self.fake.channel(self.app, default_reply="亲，在的")
        self.start(sim_commands=["prompt on", "seller c2 亲，在的"])
        self.buyer("c2", "在吗在吗")
        self.assertIsNotNone(self.sim.wait_event("prompt_shown", timeout=40))
        self.assertTrue(self.sim.command("open c1"))
        self.fake.channel(self.app, default_reply="亲，这款有白色和黑色两种")
        self.buyer("c2", "有几种颜色")
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，这款有白色和黑色两种"))
        self.assertIsNotNone(self.sim.events("prompt_edit"))
        self.assertTrue(self.assistant.wait_log("已修改并发送：亲，这款有白色和黑色两种"))

    def test_a_conversation_switched_between_read_and_send_gets_nothing(self):
        # The cloud answers slowly; while it does, the user opens another conversation.
        self.fake.queue(self.app, "channel", [{"pass": True, "delay_ms": 4000}])
        self.start()
        self.buyer("c2", "这个能用洗碗机洗吗")
        self.assertTrue(e2e.wait_until(lambda: self.channel_posts(), 40))
        self.assertTrue(self.sim.command("open c3"))
        self.assertTrue(self.assistant.wait_log("发送前画面变化，防发错店", timeout=30))
        self.assertNothingMoreSent(0)

    def test_the_holding_reply_is_not_typed_while_another_buyer_is_open(self):
        # The second question repeats the first answer: the holding reply would go instead. While
        # the cloud answers slowly the user opens another conversation: that buyer gets nothing.
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        self.start(guard={"cooldown_seconds": 1})
        self.buyer("c2", "这个是什么材质的")
        self.assertIsNotNone(self.wait_sent())
        self.assertTrue(self.sim.command("open c1"))
        self.fake.queue(self.app, "channel", [{"pass": True, "delay_ms": 4000}])
        self.buyer("c2", "材质是什么呀")
        self.assertTrue(e2e.wait_until(lambda: len(self.channel_posts()) == 2, 40))
        self.assertTrue(self.sim.command("open c3"))
        self.assertTrue(self.assistant.wait_log("兜底回复未发送：发送前画面已变化", timeout=30))
        self.assertTrue(self.assistant.wait_log("原回复重复被抑制，兜底回复也未发出"))
        self.assertNothingMoreSent(1)

    def test_a_send_while_another_program_holds_the_clipboard_is_a_draft_and_counts_nothing(self):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        self.start(guard={"cooldown_seconds": 1})
        marker = os.path.join(self.folder, "clipboard-held")
        if os.path.exists(marker):
            os.remove(marker)
        holder = e2e.wine([e2e.CTL_EXE, "clipboard", "20000", e2e.wine_path(marker)])
        try:
            self.assertTrue(e2e.wait_until(lambda: os.path.exists(marker), 20), "the clipboard was not taken")
            self.buyer("c2", "这个是什么材质的")
            self.assertTrue(self.assistant.wait_log("发送失败：剪贴板被其他程序占用，回复没有粘贴进工作台", timeout=40))
            self.assertTrue(self.assistant.wait_log(
                "已生成草稿待人工确认（剪贴板被占用（其他程序一直打开着它或没有响应），回复未粘贴，可人工重试）："
                "亲，这款是纯棉的"))
        finally:
            if os.path.exists(marker):
                os.remove(marker)  # the holder lets go
            holder.wait(timeout=40)
        self.assertNotIn("已自动发送：亲，这款是纯棉的", self.assistant.log())
        self.assertEqual(self.sim.events("paste"), [])
        self.assertNothingMoreSent(0, settle=0)
        # Nothing was recorded as sent: the same answer to the next question is not held back
        # as a repeat, and it is typed now that the clipboard is free.
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c2", "材质是什么呀")
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，这款是纯棉的"))
        self.assertNothingMoreSent(1)

    def test_buyers_who_write_the_same_words_each_get_their_own_outcome(self):
        # Buyers with nothing else in their conversations, so their words are all there is to
        # tell the messages apart. Words that hand the buyer to a person: each buyer's message
        # reaches the cloud and becomes a draft of its own.
        self.fake.channel(self.app, default_reply="亲，白色有现货的哦", replies={"转人工": ""})
        self.start(sim_commands=["conv c5 李*** 棠溪家居生活专营店", "conv c6 张*** 棠溪家居生活专营店",
                                 "conv c7 周*** 棠溪家居生活专营店"],
                   guard={"cooldown_seconds": 1})
        self.buyer("c5", "转人工")
        self.assertTrue(self.assistant.wait_log(TAKEOVER_DRAFT))
        self.buyer("c6", "转人工")
        self.assertTrue(self.assistant.wait_log(TAKEOVER_DRAFT, timeout=40, count=2))
        posts = [json.loads(p["body"]) for p in self.channel_posts()]
        self.assertEqual([p["content"] for p in posts], ["转人工", "转人工"])
        self.assertNotEqual(posts[0]["visitor_id"], posts[1]["visitor_id"])
        # An ordinary question from three buyers in turn: each gets the answer in its own
        # conversation.
        for n, conv in enumerate(("c5", "c6", "c7")):
            self.buyer(conv, "有白色的吗")
            self.assertIsNotNone(self.wait_sent(after=n), conv)
        self.assertEqual([(e.get("conv"), e.get("text")) for e in self.sim.sent()],
                         [(c, "亲，白色有现货的哦") for c in ("c5", "c6", "c7")])
        self.assertEqual(len(self.channel_posts()), 5)
        self.assertNothingMoreSent(3)

    def test_a_long_message_reaches_the_cloud_whole(self):
        # Longer than the popup can show: the popup has its first units and "…"; the chat has
        # it all, and that is what the cloud gets.
        text = ("你好，我上周在你们店里买了一套收纳盒，收到以后发现有两个盒子的盖子合不上，"
                "边上还有一道明显的裂缝，另外说明书上写的尺寸和实际也对不上，我想问一下能不能"
                "只换这两个有问题的盒子，还是要整套退回去再重新发一套，来回运费由谁来出？"
                "麻烦尽快给我回复，谢谢。")
        self.assertGreaterEqual(len(text), 120)
        self.fake.channel(self.app, default_reply="亲，可以只换这两个盒子的")
        self.start()
        self.buyer("c2", text)
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，可以只换这两个盒子的"))
        posts = [json.loads(p["body"])["content"] for p in self.channel_posts()]
        self.assertEqual(len(posts), 1)
        # OCR may misread a unit here and there; a cut preview would keep only the first 20.
        similarity = difflib.SequenceMatcher(None, posts[0], text).ratio()
        self.assertGreater(similarity, 0.9, posts[0])
        self.assertNothingMoreSent(1)

    def test_an_old_conversation_the_merchant_opens_gets_no_reply(self):
        # No trigger announces anything there: the scan of the open conversation ("hybrid"
        # mode) finds five lines it has not seen at once - a conversation the merchant went back
        # to, not a buyer writing now. (A popup or row of it would have its line answered.)
        self.start(sim_commands=["set auto_signs off"], trigger_mode="hybrid",
                   notify={"fallback_seconds": 3, "pending_seconds": 600})
        for text in ("第一条问题", "第二条问题", "第三条问题", "第四条问题", "第五条问题"):
            self.buyer("c3", text)
        self.assertTrue(self.sim.command("open c3"))
        self.assertTrue(self.assistant.wait_log("判定为切入老会话，只记不回复", timeout=40))
        self.assertNothingMoreSent(0)
        # Each line is named.
        self.assertTrue(self.assistant.wait_log("老会话里的这条只记不回复：第五条问题"))

    def test_two_buyers_writing_in_turn_each_get_their_own_replies(self):
        self.fake.channel(self.app, default_reply="亲，收到")
        self.start(guard={"cooldown_seconds": 1})
        self.fake.channel(self.app, default_reply="亲，明天发货")
        self.buyer("c2", "什么时候能发货")
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.fake.channel(self.app, default_reply="亲，尺码偏大半码")
        self.buyer("c3", "尺码准吗")
        second = self.wait_sent(after=1)
        self.assertIsNotNone(second)
        self.fake.channel(self.app, default_reply="亲，包邮的")
        self.buyer("c2", "包邮吗")
        third = self.wait_sent(after=2)
        self.assertIsNotNone(third)
        self.assertEqual([(e.get("conv"), e.get("text")) for e in self.sim.sent()],
                         [("c2", "亲，明天发货"), ("c3", "亲，尺码偏大半码"), ("c2", "亲，包邮的")])

    def test_the_cloud_and_the_llm_down_leave_the_engine_running(self):
        key = e2e.unique("sk")
        self.fake.add_llm_key(key)
        self.fake.queue(self.app, "channel", [{"status": 503}] * 3)
        self.fake.control("queue", {"key": key, "route": "chat", "responses": [{"status": 500}] * 9})
        self.start(api_key=key, base_url="http://127.0.0.1:%d" % e2e.FAKE_PORT,
                   llm_verify={"enabled": True, "only_when_uncertain": False, "min_interval_seconds": 0},
                   yorin={"retry_times": 3})
        self.buyer("c2", "在吗")
        self.assertTrue(self.assistant.wait_log("DeepSeek 校验失败，沿用本地结果", timeout=60))
        self.assertTrue(self.assistant.wait_log("耀林云网络异常，已自动重连重试；下一条消息会继续尝试", timeout=60))
        self.assertTrue(self.assistant.wait_log("知识库未命中且AI通道调用失败，转人工"))
        # The next message goes through.
        self.fake.channel(self.app, default_reply="亲，在的哦")
        self.buyer("c3", "这个有别的颜色吗")
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent)
        self.assertEqual(sent.get("conv"), "c3")

    def test_stopping_while_a_message_is_handled_ends_in_bounded_time(self):
        # The cloud hangs on the first attempt; the assistant is asked to exit meanwhile. It must
        # end after that one attempt, not after every retry, and leave the message as a draft.
        self.fake.queue(self.app, "channel", [{"pass": True, "delay_ms": 6000}] * 4)
        self.start(yorin={"timeout_sec": 20, "retry_times": 4})
        self.buyer("c2", "这个怎么安装")
        self.assertTrue(e2e.wait_until(lambda: self.channel_posts(), 40))
        began = time.monotonic()
        code = self.assistant.stop(timeout_ms=40000)
        self.assertEqual(code, 0, "the exit request was not answered")
        self.assertLess(time.monotonic() - began, 40)
        self.assertEqual(len(self.channel_posts()), 1, "no retries after the stop")
        self.assertIn("引擎已停止", self.assistant.log())
        self.assertNothingMoreSent(0, settle=0)


if __name__ == "__main__":
    unittest.main()
