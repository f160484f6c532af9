"""The merchant at the workbench while buyers write: opening conversations, typing, sending and
clearing at the moments the assistant looks and acts (reactions to the assistant's own clicks,
pastes and keys, and the OCR hooks between a read and the action on it). Whatever the merchant
typed is never sent by the assistant nor typed over, no reply reaches a conversation other than
its buyer's, and every buyer message ends once: answered, a draft with its reason, or left with
a log line. The simulator's event log is the truth."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import DEFAULT_REPLY, Scenario, answer_for

DRAFT = "已生成草稿待人工确认"
INPUT_BUSY = DRAFT + "（输入框里已有未发送的文字（可能是人工正在输入），未自动发送）："
SCREEN_CHANGED = DRAFT + "（发送前画面变化，防发错店）："
OTHERS_REPLIED = "等待期间其他客服/机器人已回复，本条不再重复回复"


class MerchantBusy(Scenario):
    answering_notify = {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2, "pending_seconds": 2,
                        "hint_retry_seconds": 5}

    def assistant_sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent() if e.get("via") != "merchant"]

    def drafts(self, reply):
        return [l for l in self.assistant.log_lines() if l.startswith(DRAFT) and l.endswith(reply[:45])]

    def posts(self):
        return [json.loads(p["body"])["content"] for p in self.fake.requests(self.app, "channel")]

    def assertOnlyOwnSends(self, asked):
        """asked: conv -> its questions. Every send the assistant made is one of its buyer's
        answers (or the default reply), carries only the assistant's text, and no send carries
        the merchant's words mixed with the assistant's."""
        own = {conv: {answer_for(q) for q in qs} | {DEFAULT_REPLY} for conv, qs in asked.items()}
        for e in self.sim.sent():
            conv, text = e.get("conv"), e.get("text")
            self.assertNotEqual(e.get("origin"), "mixed", (conv, text))
            if e.get("via") == "merchant":
                continue
            self.assertEqual(e.get("origin"), "assistant", (conv, text))
            self.assertIn(text, own.get(conv, {DEFAULT_REPLY}), "%s got a reply that is not its own" % conv)

    def assertOneOutcome(self, reply, sent):
        """The message answered with `reply` ended once: sent once, else exactly one draft."""
        sends = [t for _, t in self.assistant_sends() if t == reply]
        drafts = self.drafts(reply)
        if sent:
            self.assertEqual((len(sends), len(drafts)), (1, 0), (sends, drafts))
        else:
            self.assertEqual((len(sends), len(drafts)), (0, 1), (sends, drafts))

    # ---- the merchant typing in the very box the assistant types into ---------------------------

    def merchant_types_at_the_paste(self, when):
        q2 = "这个锅能用电磁炉吗"
        words = "我来回答您"
        self.start_answering([q2])
        self.assertTrue(self.sim.on("paste", "merchant type " + words, when=when))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(DRAFT, timeout=40), "the reply neither went out nor became a draft")
        self.assertNothingMoreSent(0, settle=1)
        self.assertIsNotNone(self.sim.wait_event("merchant", lambda e: e.get("action") == "type", timeout=5))
        text, _ = self.sim.inputs().get("c2", ("", ""))
        self.assertIn(words, text, "the merchant's words are gone from the box")
        self.assertOneOutcome(answer_for(q2), sent=False)

    def test_the_merchant_typing_as_the_reply_is_pasted_gets_no_send_key(self):
        self.merchant_types_at_the_paste("before")

    def test_the_merchant_typing_between_the_paste_and_the_send_key_gets_no_send_key(self):
        self.merchant_types_at_the_paste("after")

    def test_the_merchant_typing_as_the_box_is_clicked_is_left_alone(self):
        q2 = "这个锅能用电磁炉吗"
        words = "亲，稍等我看一下库存"
        self.start_answering([q2])
        self.assertTrue(self.sim.on("input_click", "merchant type " + words, when="before"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(INPUT_BUSY + answer_for(q2)[:45], timeout=40))
        self.assertEqual(self.sim.events("paste"), [])
        self.assertEqual(self.sim.events("select_all"), [])
        self.assertEqual(self.sim.inputs().get("c2"), (words, "merchant"))
        self.assertNothingMoreSent(0, settle=1)

    # ---- the merchant's words that look like the assistant's ------------------------------------

    def test_the_merchants_words_equal_to_an_earlier_reply_elsewhere_are_not_typed_over(self):
        q3 = "今天下单几天能到"
        self.start_answering([q3])
        self.buyer("c2", "在吗")
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c2", DEFAULT_REPLY))
        # The merchant greets another buyer with the same words the assistant used, and turns
        # to a third conversation before sending.
        self.assertTrue(self.sim.merchant_open("c3"))
        self.assertTrue(self.sim.merchant_type(DEFAULT_REPLY))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c3", q3)
        self.assertTrue(self.assistant.wait_log(DRAFT, timeout=40))
        self.assertEqual(self.sim.inputs().get("c3"), (DEFAULT_REPLY, "merchant"), "the merchant's words were replaced")
        self.assertEqual(self.sim.events("select_all"), [])
        self.assertNothingMoreSent(1, settle=1)
        self.assertOneOutcome(answer_for(q3), sent=False)

    def test_after_the_merchant_clears_the_box_the_next_message_is_answered_and_the_draft_stays_one(self):
        q3a, q3b = "今天下单几天能到", "有没有小一号的"
        words = "亲，这个我问下仓库"
        self.start_answering([q3a, q3b])
        self.assertTrue(self.sim.merchant_open("c3"))
        self.assertTrue(self.sim.merchant_type(words))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c3", q3a)
        self.assertTrue(self.assistant.wait_log(INPUT_BUSY + answer_for(q3a)[:45], timeout=40))
        # The merchant drops the words; the buyer's next question is answered, and only it.
        self.assertTrue(self.sim.merchant_open("c3"))
        self.assertTrue(self.sim.merchant_clear())
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c3", q3b)
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text"), sent.get("origin")), ("c3", answer_for(q3b), "assistant"))
        self.assertNothingMoreSent(1, settle=1)
        self.assertOneOutcome(answer_for(q3a), sent=False)
        self.assertOneOutcome(answer_for(q3b), sent=True)

    # ---- the merchant answering the buyer -------------------------------------------------------

    def test_the_merchant_answering_as_the_assistant_opens_the_buyer_is_not_answered_again(self):
        q2 = "这个锅能用电磁炉吗"
        mine = "可以用的，亲"
        self.start_answering([q2], reply={"skip_if_others_replied": True})
        # Right as the assistant's click opens the buyer, the merchant answers there.
        self.assertTrue(self.sim.on("popup_click", "merchant type " + mine))
        self.assertTrue(self.sim.on("popup_click", "merchant send"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(OTHERS_REPLIED, timeout=40))
        self.assertNothingMoreSent(1, settle=1)
        only = self.sim.sent()[0]
        self.assertEqual((only.get("conv"), only.get("text"), only.get("via"), only.get("origin")),
                         ("c2", mine, "merchant", "merchant"))
        self.assertEqual(self.sim.events("paste"), [])
        self.assertEqual(self.drafts(answer_for(q2)), [])

    def test_the_merchant_half_way_through_an_answer_gets_a_draft_and_then_sends_it_alone(self):
        q2 = "这个锅能用电磁炉吗"
        mine = "可以用的，电磁炉"
        self.start_answering([q2], reply={"skip_if_others_replied": True})
        # The merchant starts typing as the assistant opens the buyer; the assistant finds the
        # words in the box and leaves them.
        self.assertTrue(self.sim.on("popup_click", "merchant type " + mine))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(INPUT_BUSY + answer_for(q2)[:45], timeout=40))
        self.assertTrue(self.sim.merchant_type("燃气灶也行"))
        self.assertTrue(self.sim.merchant_send())
        self.assertNothingMoreSent(1, settle=1)
        only = self.sim.sent()[0]
        self.assertEqual((only.get("conv"), only.get("text"), only.get("origin")), ("c2", mine + "燃气灶也行", "merchant"))
        self.assertOneOutcome(answer_for(q2), sent=False)

    def test_the_merchant_sending_the_assistants_left_reply_is_not_followed_by_it_again(self):
        q2a, q2b = "这个锅能用电磁炉吗", "有没有小一号的"
        self.start_answering([q2a, q2b])
        self.leave_a_reply_in_c2(q2a)
        # The merchant goes back to the buyer and sends what the assistant left there.
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_send())
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c2", q2b)
        sent = self.wait_sent(after=1, timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text"), sent.get("origin")), ("c2", answer_for(q2b), "assistant"))
        self.assertNothingMoreSent(2, settle=1)
        self.assertEqual(self.assistant_sends(), [("c2", answer_for(q2b))], "the left reply went out once, by hand")

    def test_the_merchant_opening_the_buyer_while_its_popup_is_read_ends_in_one_outcome(self):
        q2 = "这个锅能用电磁炉吗"
        self.start_answering([q2], sim_commands=["set rows_until_reply on"])
        # Between the assistant's read of the popup and its click, the merchant opens that very
        # buyer: the click leaves the conversation as it was.
        self.sim.on_popup_capture("merchant open c2")
        self.buyer("c2", q2)
        reply = answer_for(q2)
        ended = lambda: [t for _, t in self.assistant_sends() if t == reply] or self.drafts(reply)
        self.assertTrue(e2e.wait_until(ended, 60), "the buyer's message ended in nothing")
        self.assertNothingMoreSent(len(self.sim.sent()), settle=1)
        self.assertOnlyOwnSends({"c2": [q2]})
        self.assertLessEqual(len(self.sim.sent()), 1)
        sends = [t for _, t in self.assistant_sends() if t == reply]
        self.assertEqual(len(sends) + len(self.drafts(reply)), 1, (sends, self.drafts(reply)))

    # ---- the merchant opening another conversation ---------------------------------------------

    def merchant_opens_after_the_popup_click(self, other, sim_commands=()):
        q2 = "这个锅能用电磁炉吗"
        # The workbench lists a conversation as waiting until it is answered.
        self.start_answering([q2], sim_commands=["set rows_until_reply on"] + list(sim_commands))
        self.assertTrue(self.sim.on("popup_click", "merchant open " + other))
        self.buyer("c2", q2)
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent, "the buyer whose popup was clicked was never answered")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", answer_for(q2)))
        self.assertOnlyOwnSends({"c2": [q2]})
        self.assertNothingMoreSent(1, settle=1)
        self.assertEqual(self.posts(), [q2], "posted once, under its own buyer")

    def test_a_conversation_without_news_opened_after_the_popup_click_gets_nothing(self):
        # The conversation open at the start: its messages are history the assistant has seen.
        self.merchant_opens_after_the_popup_click("c1")

    def test_a_conversation_without_news_opened_after_the_row_click_gets_nothing(self):
        q2, q4 = "这个锅能用电磁炉吗", "今天下单几天能到"
        self.start_answering([q2, q4], sim_commands=["set auto_signs off", "set rows_until_reply on"],
                             notify={"detect": "remind", "pending_seconds": 2, "hint_retry_seconds": 5})
        self.assertTrue(self.sim.on("row_click", "merchant open c3"))
        self.burst(["buyer c2 " + q2, "buyer c4 " + q4, "pending add c2 " + q2, "pending add c4 " + q4])
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.sent()) >= 2, 90), self.assistant_sends())
        self.assertEqual(sorted(self.assistant_sends()), [("c2", answer_for(q2)), ("c4", answer_for(q4))])
        self.assertOnlyOwnSends({"c2": [q2], "c4": [q4]})
        self.assertNothingMoreSent(2, settle=1)

    # ---- several buyers at once, one box holding the merchant's words ----------------------------

    def test_buyers_in_the_same_second_with_the_merchants_words_in_one_box(self):
        qs = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到", "c4": "有没有小一号的"}
        words = "亲，这个我问下仓库"
        self.start_answering(list(qs.values()), sim_commands=["set rows_until_reply on"])
        self.assertTrue(self.sim.merchant_open("c3"))
        self.assertTrue(self.sim.merchant_type(words))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.burst(["buyer %s %s" % (c, q) for c, q in qs.items()])
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.sent()) >= 2 and self.drafts(answer_for(qs["c3"])), 120),
                        (self.assistant_sends(), self.drafts(answer_for(qs["c3"]))))
        self.assertNothingMoreSent(2, settle=1)
        self.assertEqual(sorted(self.assistant_sends()), [("c2", answer_for(qs["c2"])), ("c4", answer_for(qs["c4"]))])
        self.assertOnlyOwnSends({c: [q] for c, q in qs.items()})
        self.assertEqual(self.sim.inputs().get("c3"), (words, "merchant"))
        self.assertTrue(self.assistant.wait_log(INPUT_BUSY + answer_for(qs["c3"])[:45]))
        for q in qs.values():
            self.assertOneOutcome(answer_for(q), sent=q != qs["c3"])

    # ---- the assistant's own words left in a box -------------------------------------------------

    def leave_a_reply_in_c2(self, q2a):
        """The merchant opens c3 between the assistant's paste into c2 and its send key: the
        reply stays in c2's box and becomes a draft."""
        self.assertTrue(self.sim.on("paste", "merchant open c3"))
        self.buyer("c2", q2a)
        self.assertTrue(self.assistant.wait_log(SCREEN_CHANGED + answer_for(q2a)[:45], timeout=40))
        self.assertEqual(self.sim.inputs().get("c2"), (answer_for(q2a), "assistant"))

    def test_the_assistants_reply_left_in_a_box_is_replaced_by_the_next_answer(self):
        q2a, q2b = "这个锅能用电磁炉吗", "有没有小一号的"
        self.start_answering([q2a, q2b])
        self.leave_a_reply_in_c2(q2a)
        self.buyer("c2", q2b)
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text"), sent.get("origin")), ("c2", answer_for(q2b), "assistant"))
        self.assertNothingMoreSent(1, settle=1)
        self.assertOneOutcome(answer_for(q2a), sent=False)

    def test_the_assistants_reply_left_in_a_box_and_added_to_by_the_merchant_is_left_alone(self):
        q2a, q2b = "这个锅能用电磁炉吗", "有没有小一号的"
        more = "，另外送您一个锅铲"
        self.start_answering([q2a, q2b])
        self.leave_a_reply_in_c2(q2a)
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_type(more))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c2", q2b)
        self.assertTrue(self.assistant.wait_log(INPUT_BUSY + answer_for(q2b)[:45], timeout=40))
        self.assertEqual(self.sim.inputs().get("c2"), (answer_for(q2a) + more, "mixed"))
        self.assertNothingMoreSent(0, settle=1)

    def test_the_merchant_adding_words_while_the_box_is_read_are_not_typed_over(self):
        q2a, q2b = "这个锅能用电磁炉吗", "有没有小一号的"
        more = "，另外送您一个锅铲"
        self.start_answering([q2a, q2b])
        self.leave_a_reply_in_c2(q2a)
        # The assistant reads the box it finds its old reply in; the merchant adds words
        # between that read and the assistant's next keys.
        e2e.OcrHooks().arm(self.sim, "merchant type " + more, contains=["关于", "电磁炉", "可以的哦"])
        self.sim.hooks_armed = True
        self.buyer("c2", q2b)
        self.assertTrue(self.assistant.wait_log(DRAFT, timeout=40, count=2))
        self.assertEqual(e2e.OcrHooks().state(self.sim)["armed"], [], "the box was never read")
        self.assertNothingMoreSent(0, settle=1)
        text, _ = self.sim.inputs().get("c2", ("", ""))
        self.assertIn(more, text, "the merchant's words were typed over")


if __name__ == "__main__":
    unittest.main()
