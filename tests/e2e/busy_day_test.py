"""The normal day: many buyers writing in the same second, and the merchant clicking and typing
in the workbench beside the assistant. Whatever changes between the assistant's look and its
action stops the action: each buyer gets the answer to their own question in their own
conversation, never another's, and nothing the merchant typed is sent. The simulator's event
log is the truth."""

import json
import os
import time
import unittest

import lmj_e2e as e2e
from e2e_case import DEFAULT_REPLY, Scenario, answer_for

HOLDING = "好的，马上为您解答，请稍等，亲。"

# Ten buyers of one shop, each with a nickname and an avatar of their own.
BUYERS = [("c5", "李***"), ("c6", "张***"), ("c7", "周***"), ("c8", "吴***"), ("c9", "郑***"),
          ("c10", "冯***"), ("c11", "陈***"), ("c12", "褚***")]
SHOP = "棠溪家居生活专营店"

# Per round, one question per buyer, each with words of its own that the cloud fake answers with
# a reply of its own: a reply names the question it answers.
ROUNDS = [
    ["有红色的吗", "有蓝色的吗", "有绿色的吗", "有紫色的吗", "有灰色的吗", "有粉色的吗", "有橙色的吗", "有黄色的吗"],
    ["包邮到新疆吗", "包邮到西藏吗", "包邮到海南吗", "包邮到青海吗", "包邮到宁夏吗", "包邮到甘肃吗", "包邮到云南吗",
     "包邮到贵州吗"],
    ["能放洗碗机吗", "能放微波炉吗", "能放烤箱吗", "能放冰箱吗", "能放消毒柜吗", "能放蒸锅吗", "能放电饭煲吗",
     "能放空气炸锅吗"],
]


class BusyDay(Scenario):
    def start_with_buyers(self, **config):
        replies = {q: answer_for(q) for round_ in ROUNDS for q in round_}
        self.fake.channel(self.app, default_reply=DEFAULT_REPLY, replies=replies)
        commands = ["conv %s %s %s" % (conv, nick, SHOP) for conv, nick in BUYERS]
        config.setdefault("guard", {"max_per_minute": 30, "cooldown_seconds": 1})
        config.setdefault("notify", {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2})
        self.start(sim_commands=commands, **config)

    def wrong_sends(self, asked):
        """The sends that reached a conversation with another buyer's answer, or with a text
        the assistant has no business typing (asked: conv -> the questions asked there). A
        question OCR misread gets the cloud's default reply: that is no other buyer's answer."""
        wrong = []
        for e in self.sim.sent():
            conv, text = e.get("conv"), e.get("text")
            own = [answer_for(q) for q in asked.get(conv, [])]
            if text not in own and text not in (HOLDING, DEFAULT_REPLY):
                wrong.append((conv, text))
        return wrong

    def eight_buyers_write_in_the_same_second(self, questions):
        """Eight buyers write one question each in one simulator tick, while a conversation of
        none of them is open: each gets exactly one reply, in their own conversation, and no
        reply carries another buyer's answer."""
        self.start_with_buyers()
        asked = {}
        lines = []
        for (conv, _), question in zip(BUYERS, questions):
            asked.setdefault(conv, []).append(question)
            lines.append("buyer %s %s" % (conv, question))
        self.burst(lines)

        def answered():
            convs = [e.get("conv") for e in self.sim.sent()]
            return all(conv in convs for conv, _ in BUYERS)

        finished = e2e.wait_until(lambda: answered() or self.wrong_sends(asked), 240, 0.5)
        self.assertEqual(self.wrong_sends(asked), [])
        self.assertTrue(finished, "not every buyer got an answer")
        self.assertEqual(sorted(e.get("conv") for e in self.sim.sent()), sorted(conv for conv, _ in BUYERS),
                         "one reply each")
        self.assertTrue(all(e.get("origin", "assistant") == "assistant" for e in self.sim.sent()))

    # The burst, several times: each round of questions in a run of its own, so the runs go side
    # by side.
    def test_eight_buyers_writing_in_the_same_second_each_get_their_own_answer(self):
        self.eight_buyers_write_in_the_same_second(ROUNDS[0])

    def test_eight_buyers_writing_in_the_same_second_again_each_get_their_own_answer(self):
        self.eight_buyers_write_in_the_same_second(ROUNDS[1])

    def test_eight_buyers_writing_in_the_same_second_a_third_time_each_get_their_own_answer(self):
        self.eight_buyers_write_in_the_same_second(ROUNDS[2])

    # ---- the merchant beside the assistant ----------------------------------------------------

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def posts(self):
        return [json.loads(p["body"]) for p in self.fake.requests(self.app, "channel")]

    def assertNoAnswerInAnotherConversation(self, asked):
        """asked: conv -> its questions. No send carries another conversation's answer, and
        none is the merchant's or mixed with it."""
        own = {conv: {answer_for(q) for q in qs} for conv, qs in asked.items()}
        for e in self.sim.sent():
            conv, text = e.get("conv"), e.get("text")
            for other, answers in own.items():
                if other != conv:
                    self.assertNotIn(text, answers, "%s got %s's answer" % (conv, other))
            self.assertNotEqual(e.get("origin"), "mixed", (conv, text))

    def test_a_popup_replaced_between_its_read_and_the_click_is_read_again(self):
        q2, q3 = "这个锅能用电磁炉吗", "今天下单几天能到"
        self.start_answering([q2, q3], notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # Another buyer writes right while the assistant reads the first one's popup: by the
        # time it clicks, the popup shows the other message.
        self.sim.on_popup_capture("buyer c3 " + q3)
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log("点击前弹窗已换成别的消息，本次不点", timeout=40))
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c3", answer_for(q3)))
        # The first buyer's row is still waiting: it gets its own answer in its own conversation.
        second = self.wait_sent(after=1, timeout=60)
        self.assertIsNotNone(second, "the first buyer's question was lost")
        self.assertEqual((second.get("conv"), second.get("text")), ("c2", answer_for(q2)))
        self.assertNoAnswerInAnotherConversation({"c2": [q2], "c3": [q3]})
        self.assertNothingMoreSent(2, settle=1)

    def test_a_popup_replaced_at_the_moment_of_the_click_opens_a_buyer_answered_with_their_own_words(self):
        q2, q3 = "这个锅能用电磁炉吗", "今天下单几天能到"
        self.start_answering([q2, q3], notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # The other buyer's message arrives as the click lands: the click opens that buyer.
        self.assertTrue(self.sim.on("popup_click", "buyer c3 " + q3, when="before"))
        self.buyer("c2", q2)
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c3", answer_for(q3)))
        self.assertTrue(self.assistant.wait_log("打开的会话里没有弹窗预览的那条消息"))
        second = self.wait_sent(after=1, timeout=60)
        self.assertIsNotNone(second, "the first buyer's question was lost")
        self.assertEqual((second.get("conv"), second.get("text")), ("c2", answer_for(q2)))
        self.assertNoAnswerInAnotherConversation({"c2": [q2], "c3": [q3]})
        self.assertNothingMoreSent(2, settle=1)

    def test_another_conversation_opened_during_the_wait_after_the_click_answers_only_its_own_line(self):
        q2, q3 = "这个锅能用电磁炉吗", "今天下单几天能到"
        # The workbench lists a conversation as waiting until it is answered.
        self.start_answering([q2, q3], sim_commands=["set rows_until_reply on"],
                             notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # Two buyers write at once; right after the assistant's click opened the second one, the
        # merchant opens the first.
        self.assertTrue(self.sim.on("popup_click", "merchant open c3"))
        self.burst(["buyer c3 " + q3, "buyer c2 " + q2])
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c3", answer_for(q3)))
        second = self.wait_sent(after=1, timeout=60)
        self.assertIsNotNone(second, "the buyer whose popup was clicked was never answered")
        self.assertEqual((second.get("conv"), second.get("text")), ("c2", answer_for(q2)))
        # Each question reached the cloud under its own buyer.
        visitors = {}
        for post in self.posts():
            visitors.setdefault(post["content"], set()).add(post["visitor_id"])
        self.assertEqual(len(visitors.get(q2, ())), 1, visitors)
        self.assertEqual(len(visitors.get(q3, ())), 1, visitors)
        self.assertNotEqual(visitors[q2], visitors[q3])
        self.assertNoAnswerInAnotherConversation({"c2": [q2], "c3": [q3]})
        self.assertNothingMoreSent(2, settle=1)

    def merchant_opens_another_at(self, event):
        """c2's buyer writes; right after the assistant's `event` the merchant opens c3. The
        answer becomes a draft, and nothing reaches either box's buyer."""
        q2 = "这个锅能用电磁炉吗"
        self.start_answering([q2])
        self.assertTrue(self.sim.on(event, "merchant open c3"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log("已生成草稿待人工确认（发送前画面变化，防发错店）：" + answer_for(q2)[:45],
                                                timeout=40))
        self.assertNotIn("已自动发送", self.assistant.log())
        self.assertNotIn("已发送：", self.assistant.log())
        self.assertNothingMoreSent(0, settle=1)

    def test_another_conversation_opened_after_the_click_into_the_box_gets_nothing(self):
        self.merchant_opens_another_at("input_click")
        self.assertEqual(self.sim.events("paste"), [], "nothing pasted into the merchant's conversation")

    def test_another_conversation_opened_between_the_paste_and_the_send_key_gets_no_send_key(self):
        self.merchant_opens_another_at("paste")
        self.assertTrue(self.assistant.wait_log("按发送键前：工作台已不是这条回复的会话"))
        self.assertEqual([e.get("conv") for e in self.sim.events("paste")], ["c2"])
        self.assertEqual(self.sim.events("send_skipped"), [], "no send key went to the other box")

    def test_the_merchants_half_typed_words_are_neither_sent_nor_touched(self):
        q2 = "这个锅能用电磁炉吗"
        words = "亲，我先帮您查一下"
        self.start_answering([q2])
        # The merchant starts an answer in c2, then looks at c1; c2 keeps the unsent words.
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_type(words))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(
            "已生成草稿待人工确认（输入框里已有未发送的文字（可能是人工正在输入），未自动发送）：" + answer_for(q2)[:45],
            timeout=40))
        self.assertEqual(self.sim.events("paste"), [])
        self.assertEqual(self.sim.events("select_all"), [])
        self.assertEqual(self.sim.inputs().get("c2"), (words, "merchant"), "the merchant's words stay as they were")
        self.assertNothingMoreSent(0, settle=1)

    def test_a_pending_row_that_moved_between_the_read_and_the_click_is_read_again(self):
        q2, q4 = "这个锅能用电磁炉吗", "今天下单几天能到"
        # The list is the only sign: the rows were there before the start, their lines are new.
        self.start_answering([q2, q4], sim_commands=["set auto_signs off"],
                             notify={"detect": "remind", "pending_seconds": 2, "hint_retry_seconds": 5})
        self.burst(["buyer c2 " + q2, "buyer c4 " + q4, "pending add c2 " + q2, "pending add c4 " + q4])
        # A new message moves the other row to the top while the assistant reads the list.
        self.sim.on_pending_capture("pending move c4 0")
        first = self.wait_sent(timeout=60)
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c4", answer_for(q4)))
        self.assertTrue(self.assistant.wait_log("待回复队列：列表在点击前变了（有新消息），重新读取"))
        second = self.wait_sent(after=1, timeout=60)
        self.assertIsNotNone(second)
        self.assertEqual((second.get("conv"), second.get("text")), ("c2", answer_for(q2)))
        self.assertNoAnswerInAnotherConversation({"c2": [q2], "c4": [q4]})
        self.assertNothingMoreSent(2, settle=1)

    def test_a_pending_row_that_moved_as_it_was_clicked_is_not_answered_in_the_other_conversation(self):
        q2, q4 = "这个锅能用电磁炉吗", "今天下单几天能到"
        self.start_answering([q2, q4], sim_commands=["set auto_signs off"],
                             notify={"detect": "remind", "pending_seconds": 2, "hint_retry_seconds": 5})
        self.burst(["buyer c2 " + q2, "buyer c4 " + q4, "pending add c2 " + q2, "pending add c4 " + q4])
        # The list moves as the click lands: the click opens the other conversation.
        self.assertTrue(self.sim.on("row_click", "pending move c4 0", when="before"))
        first = self.wait_sent(timeout=60)
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c4", answer_for(q4)))
        self.assertTrue(self.assistant.wait_log("待回复队列：打开的会话里没有这一行的消息"))
        second = self.wait_sent(after=1, timeout=60)
        self.assertIsNotNone(second)
        self.assertEqual((second.get("conv"), second.get("text")), ("c2", answer_for(q2)))
        self.assertNoAnswerInAnotherConversation({"c2": [q2], "c4": [q4]})
        self.assertNothingMoreSent(2, settle=1)


if __name__ == "__main__":
    unittest.main()
