"""The merchant's hands at the desktop while buyers write. The merchant's typing, clicks and keys
are the desktop's own input events (the simulator's `merchant` commands), so the system's
last-input time moves with them as with a person's. The assistant clicks no popup, row or input
box while the merchant is typing, and switches no conversation away from words the merchant has
not sent: the merchant's words are sent by the merchant, in their own conversation, alone, and
the other buyer is answered once the merchant paused, sent or cleared. The simulator's event log
is the truth: which keys landed where, whose words each send carried, and in which order the
merchant and the assistant acted."""

import unittest

import lmj_e2e as e2e
from e2e_case import DEFAULT_REPLY, Scenario, answer_for

# The identity regions switched off: conversations are told apart by their lines only.
NO_IDENTITY_REGIONS = {"shop_region": {"fw": 0}, "buyer_region": {"fw": 0}}
HOLD = "当前会话的输入框里有商家还没发出的文字，不切换会话，原消息留给待回复队列"
TRIGGERS = ("popup", "row", "badge", "notice")


class MerchantPause(Scenario):
    def start_answering(self, questions, identity=None, lookalike=False):
        """The merchant's conversation is c2, the other buyer's c3 (with lookalike, c3 shows c2's
        nickname, shop and avatar pixel for pixel)."""
        self.fake.channel(self.app, default_reply=DEFAULT_REPLY, replies={q: answer_for(q) for q in questions})
        config = {"guard": {"cooldown_seconds": 1}}
        if identity is not None:
            config["identity"] = identity
        self.start(sim_commands=["lookalike c3 c2"] if lookalike else [], **config)

    def trigger_opens(self):
        """The conversations the assistant opened through a trigger, as (seq, conv)."""
        return [(e.seq, e.get("conv")) for e in self.sim.events("opened") if e.get("trigger") in TRIGGERS]

    def merchant_event(self, action, timeout=40):
        return self.sim.wait_event("merchant", lambda e: e.get("action") == action, timeout)

    def assertSendsAre(self, expected):
        """expected: the sends as (conv, text, origin), in order; none mixed, nothing else."""
        sends = [(e.get("conv"), e.get("text"), e.get("origin")) for e in self.sim.sent()]
        self.assertEqual(sends, expected)

    # ---- the merchant typing as another buyer's popup arrives -------------------------------------

    def merchant_typing_as_a_popup_arrives(self, identity=None, lookalike=False):
        q3 = "今天下单几天能到"
        words = "亲，这款我们仓库今天就能发货的哦"
        self.start_answering([q3], identity, lookalike)
        self.assertTrue(self.sim.merchant_open("c2"))
        # A person typing for a few seconds, a key every 200 ms; the other buyer writes as the
        # first keys come, and the merchant sends once the last is typed.
        self.assertTrue(self.sim.merchant_type(words, ms=200))
        self.buyer("c3", q3)
        self.assertTrue(self.sim.merchant_send())
        typed = self.merchant_event("type")
        self.assertIsNotNone(typed, "the merchant's typing never ended")
        self.assertEqual((typed.get("conv"), typed.get("last_conv")), ("c2", "c2"),
                         "the merchant's keys went into another conversation")
        sent_by_merchant = self.merchant_event("send")
        self.assertIsNotNone(sent_by_merchant)
        answer = self.wait_sent(lambda e: e.get("conv") == "c3", timeout=60)
        self.assertIsNotNone(answer, "the other buyer was never answered")
        self.assertNothingMoreSent(2, settle=True)
        self.assertSendsAre([("c2", words, "merchant"), ("c3", answer_for(q3), "assistant")])
        # The popup (or the row) was clicked only after the merchant's last key.
        opens = self.trigger_opens()
        self.assertTrue(opens, "the other buyer's conversation was never opened")
        self.assertGreater(opens[0][0], sent_by_merchant.seq, "a trigger was clicked while the merchant typed")
        self.assertEqual([conv for _, conv in opens], ["c3"])

    def test_the_merchant_typing_keeps_the_conversation_until_a_pause(self):
        self.merchant_typing_as_a_popup_arrives()

    def test_the_merchant_typing_keeps_the_conversation_without_identity_regions(self):
        self.merchant_typing_as_a_popup_arrives(identity=NO_IDENTITY_REGIONS)

    def test_the_merchant_typing_keeps_the_conversation_beside_a_look_alike_buyer(self):
        self.merchant_typing_as_a_popup_arrives(lookalike=True)

    # ---- the merchant's unsent words sitting in the box --------------------------------------------

    def merchant_words_sit_as_a_popup_arrives(self, finish, identity=None, lookalike=False):
        q3 = "今天下单几天能到"
        words = "亲，我帮您查一下库存"
        self.start_answering([q3], identity, lookalike)
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_type(words))
        self.buyer("c3", q3)
        self.assertTrue(self.assistant.wait_log(HOLD, timeout=40), "the popup was not held back")
        self.assertTrue(self.settle())
        said = self.assistant.log().count(HOLD)
        self.assertTrue(self.settle())
        self.assertEqual(self.assistant.log().count(HOLD), said, "said again on every pass")
        self.assertEqual(self.trigger_opens(), [], "a click switched away from the merchant's words")
        self.assertEqual(self.sim.events("paste"), [])
        self.assertEqual(self.sim.sent(), [])
        self.assertEqual(self.sim.inputs().get("c2"), (words, "merchant"), "the merchant's words were touched")
        mark = self.sim.events()[-1].seq
        finish()
        answer = self.wait_sent(lambda e: e.get("conv") == "c3", timeout=90)
        self.assertIsNotNone(answer, "the other buyer was never answered")
        self.assertEqual((answer.get("text"), answer.get("origin")), (answer_for(q3), "assistant"))
        opens = self.trigger_opens()
        self.assertTrue(opens and opens[0][0] > mark, opens)
        return words

    def test_the_merchants_unsent_words_hold_the_popup_until_sent(self):
        words = self.merchant_words_sit_as_a_popup_arrives(lambda: self.assertTrue(self.sim.merchant_send()))
        self.assertNothingMoreSent(2, settle=True)
        self.assertSendsAre([("c2", words, "merchant"), ("c3", answer_for("今天下单几天能到"), "assistant")])

    def test_the_merchants_unsent_words_hold_the_popup_until_sent_without_identity_regions(self):
        words = self.merchant_words_sit_as_a_popup_arrives(lambda: self.assertTrue(self.sim.merchant_send()),
                                                           identity=NO_IDENTITY_REGIONS)
        self.assertNothingMoreSent(2, settle=True)
        self.assertSendsAre([("c2", words, "merchant"), ("c3", answer_for("今天下单几天能到"), "assistant")])

    def test_the_merchants_unsent_words_hold_the_popup_until_cleared(self):
        self.merchant_words_sit_as_a_popup_arrives(lambda: self.assertTrue(self.sim.merchant_clear()))
        self.assertNothingMoreSent(1, settle=True)
        self.assertSendsAre([("c3", answer_for("今天下单几天能到"), "assistant")])
        self.assertNotIn("c2", self.sim.inputs())

    def test_the_merchants_unsent_words_hold_a_look_alike_buyers_popup_until_cleared(self):
        self.merchant_words_sit_as_a_popup_arrives(lambda: self.assertTrue(self.sim.merchant_clear()), lookalike=True)
        self.assertNothingMoreSent(1, settle=True)
        self.assertSendsAre([("c3", answer_for("今天下单几天能到"), "assistant")])


if __name__ == "__main__":
    unittest.main()
