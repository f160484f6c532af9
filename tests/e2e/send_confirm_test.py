"""A send counts only when it is seen. After the send key the workbench may send nothing (the
merchant empties the box as the key arrives, the service prompt lays itself over the box) or
something else than the reply (the merchant's words typed in as the key arrives): then nothing
is logged or counted as sent, and the reply becomes a draft that asks the merchant to look. The
clipboard is the merchant's: what they copied is there again after every reply. Each scenario
runs with Enter and with Ctrl+Enter as the workbench's send key, and without identity regions.
The simulator's event log is the truth."""

import unittest

import lmj_e2e as e2e
from e2e_case import Scenario, answer_for

DRAFT = "已生成草稿待人工确认"
UNCONFIRMED = DRAFT + "（按了发送键但没看到发出去（输入框被挡住、有别的文字或聊天区没有这条），请人工确认是否已发出）："
ORDER = "订单号 2024061812345"
# The identity regions switched off: conversations are told apart by their lines only.
NO_IDENTITY_REGIONS = {"shop_region": {"fw": 0}, "buyer_region": {"fw": 0}}


class SendConfirm(Scenario):
    def start_answering(self, questions, variant, sim_commands=(), **config):
        """Starts with the cloud answering each question with a reply of its own, the send key
        and the identity regions as the variant says."""
        self.fake.channel(self.app, default_reply="亲，在的", replies={q: answer_for(q) for q in questions})
        config.setdefault("guard", {"cooldown_seconds": 1})
        commands = list(sim_commands)
        if variant.get("ctrl_enter"):
            # The workbench sends with Ctrl+Enter; a plain Enter makes a new line.
            config["send_key"] = "ctrl+enter"
            commands.insert(0, "set send_key ctrl_enter")
        if variant.get("identity_off"):
            config["identity"] = NO_IDENTITY_REGIONS
        self.start(sim_commands=commands, **config)

    def assertNotLoggedAsSent(self, reply):
        log = self.assistant.log()
        self.assertNotIn("已自动发送：" + reply[:45], log)
        self.assertNotIn("已发送：" + reply[:45], log)
        self.assertNotIn("已修改并发送：" + reply[:45], log)

    def drafts(self, reply):
        return [l for l in self.assistant.log_lines() if l.startswith(DRAFT) and l.endswith(reply[:45])]

    # ---- the merchant at the box as the send key arrives -----------------------------------------

    def merchant_at_the_send_key(self, variant, when, command, workbench_sends):
        """The merchant acts in the box right at the assistant's send key: the reply is a draft
        asking the merchant to look, never logged or counted as sent, and what the merchant
        copied before is on the clipboard again."""
        q2 = "这个锅能用电磁炉吗"
        self.start_answering([q2], variant)
        self.assertTrue(self.sim.merchant_copy(ORDER))
        self.assertTrue(self.sim.on("enter", command, when=when))
        self.buyer("c2", q2)
        reply = answer_for(q2)
        self.assertTrue(self.assistant.wait_log(UNCONFIRMED + reply[:45], timeout=60),
                        "the send key's unseen send did not become a draft")
        self.assertNotLoggedAsSent(reply)
        self.assertEqual([e.get("origin") for e in self.sim.events("paste")], ["assistant"])
        self.assertEqual(self.sim.clipboard(), ORDER, "the merchant's clipboard came back")
        self.assertNothingMoreSent(1 if workbench_sends else 0, settle=1)
        self.assertEqual(len(self.drafts(reply)), 1, self.drafts(reply))

    def emptied(self, variant):
        self.merchant_at_the_send_key(variant, "before", "merchant clear", workbench_sends=False)
        self.assertEqual([e.get("conv") for e in self.sim.events("send_skipped")], ["c2"])

    def typed_into(self, variant):
        words = "我再确认一下"
        self.merchant_at_the_send_key(variant, "before", "merchant type " + words, workbench_sends=True)
        sent = self.sim.sent()[0]
        self.assertIn(words, sent.get("text"))

    def typed_right_after(self, variant):
        words = "好的"
        self.merchant_at_the_send_key(variant, "after", "merchant type " + words, workbench_sends=True)
        self.assertEqual(self.sim.inputs().get("c2"), (words, "merchant"), "the merchant's words stay in the box")

    # ---- the service prompt laid over the box --------------------------------------------------

    def prompt_over_the_box(self, variant):
        """The reply repeats the conversation's last seller message: the workbench answers the
        send key with its service prompt laid over the input box and sends nothing. Nothing is
        logged or counted as sent; the reply is a draft asking the merchant to look."""
        q2 = "这个锅能用电磁炉吗"
        reply = answer_for(q2)
        self.start_answering([q2], variant, sim_commands=["prompt cover", "seller c2 " + reply])
        self.assertTrue(self.sim.merchant_copy(ORDER))
        self.buyer("c2", q2)
        self.assertIsNotNone(self.sim.wait_event("prompt_shown", timeout=60))
        self.assertTrue(self.assistant.wait_log(UNCONFIRMED + reply[:45], timeout=40),
                        "the send the prompt stopped did not become a draft")
        self.assertNotLoggedAsSent(reply)
        self.assertEqual(self.sim.clipboard(), ORDER, "the merchant's clipboard came back")
        self.assertNothingMoreSent(0, settle=1)
        self.assertEqual(len(self.drafts(reply)), 1, self.drafts(reply))

    # ---- the clipboard is the merchant's ---------------------------------------------------------

    def clipboard_comes_back(self, variant):
        """The merchant copied an order number before a buyer wrote: after the reply it is on the
        clipboard again, and the merchant's next paste puts it, not the reply."""
        q2 = "这个锅能用电磁炉吗"
        self.start_answering([q2], variant)
        self.assertTrue(self.sim.merchant_copy(ORDER))
        self.buyer("c2", q2)
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", answer_for(q2)))
        self.assertEqual(self.sim.clipboard(), ORDER)
        self.assertTrue(self.sim.merchant_paste())
        pastes = [e.get("text") for e in self.sim.events("paste") if e.get("origin") == "merchant"]
        self.assertEqual(pastes, [ORDER])
        self.assertEqual(self.sim.inputs().get("c2"), (ORDER, "merchant"))
        self.assertNothingMoreSent(1, settle=1)


# Each scenario as three tests: Enter as the send key, Ctrl+Enter, and no identity regions.
SCENARIOS = {
    "the_merchant_emptying_the_box_as_the_send_key_arrives_is_no_send": SendConfirm.emptied,
    "the_merchant_typing_into_the_box_as_the_send_key_arrives_is_no_send_of_the_reply": SendConfirm.typed_into,
    "the_merchant_typing_into_the_box_right_after_the_send_key_leaves_the_send_unconfirmed":
        SendConfirm.typed_right_after,
    "the_service_prompt_laid_over_the_box_after_the_send_key_is_no_send": SendConfirm.prompt_over_the_box,
    "the_merchants_copied_order_number_is_on_the_clipboard_again_after_a_reply": SendConfirm.clipboard_comes_back,
}
VARIANTS = {"": {}, "_with_ctrl_enter": {"ctrl_enter": True}, "_without_identity_regions": {"identity_off": True}}

for _name, _scenario in SCENARIOS.items():
    for _suffix, _variant in VARIANTS.items():
        setattr(SendConfirm, "test_" + _name + _suffix,
                lambda self, s=_scenario, v=_variant: s(self, v))


if __name__ == "__main__":
    unittest.main()
