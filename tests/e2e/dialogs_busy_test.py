"""Windows and dialogs of the workbench at the worst moment while buyers write: the logged-out
dialog, the service-attitude prompt, notice windows and the popup changing, the workbench
minimised or moved while a reply is typed. No reply goes into a dialog or another buyer's
conversation, nothing a dialog stopped counts as sent, and every buyer's message ends once."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

DRAFT = "已生成草稿待人工确认"


def answer_for(question):
    return "亲，关于「%s」：可以的哦" % question


class DialogsBusy(Scenario):
    def start_answering(self, questions, sim_commands=(), **config):
        self.fake.channel(self.app, default_reply="亲，在的", replies={q: answer_for(q) for q in questions})
        config.setdefault("guard", {"cooldown_seconds": 1})
        self.start(sim_commands=list(sim_commands), **config)

    def burst(self, lines):
        before = len(self.sim.events("cmd"))
        with open(self.sim.inbox, "ab") as f:
            f.write("".join(line + "\n" for line in lines).encode("utf-8"))
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.events("cmd")) >= before + len(lines), 10))

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def drafts(self):
        return [l for l in self.assistant.log_lines() if l.startswith(DRAFT)]

    def outcome_of(self, conv, question):
        """The visible outcomes of one buyer message: sends of its answer into its conversation,
        and drafts naming its answer."""
        sends = [e for e in self.sim.sent() if e.get("conv") == conv and e.get("text") == answer_for(question)]
        drafts = [d for d in self.drafts() if answer_for(question)[:20] in d]
        return len(sends), drafts

    # ---- the service-attitude prompt ------------------------------------------------------------

    NOT_SENT = DRAFT + "（按发送键后回复仍在输入框里，工作台没有发出）："

    def test_a_reply_the_service_prompt_stops_is_a_draft_and_the_next_buyer_is_answered(self):
        q3 = "今天下单几天能到"
        # The cloud answers c2's buyer with the words c2's last seller message already has: the
        # workbench stops that send with its prompt, and the text stays in the box.
        self.start_answering([q3], sim_commands=["prompt on", "seller c2 亲，在的"])
        self.buyer("c2", "在吗在吗")
        self.assertIsNotNone(self.sim.wait_event("prompt_shown", timeout=40))
        self.assertTrue(self.assistant.wait_log(self.NOT_SENT + "亲，在的", timeout=20))
        self.assertNotIn("已自动发送：亲，在的", self.assistant.log())
        self.assertNotIn("已发送：亲，在的", self.assistant.log())
        # Another buyer writes while the prompt is still up: answered once, in its own
        # conversation, after "去修改" took the prompt away.
        self.buyer("c3", q3)
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent, "the next buyer got nothing")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c3", answer_for(q3)))
        self.assertEqual([e.get("conv") for e in self.sim.events("prompt_edit")], ["c3"])
        self.assertEqual(self.sim.events("prompt_continue"), [], "the prompt's own send was never chosen")
        self.assertNothingMoreSent(1)
        self.assertEqual(self.sim.inputs().get("c2"), ("亲，在的", "assistant"), "the stopped text stays unsent")
        self.assertEqual(len(self.drafts()), 1, self.drafts())

    def test_a_blue_prompt_over_a_burst_stops_one_reply_and_the_others_are_answered_once(self):
        questions = {"c3": "今天下单几天能到", "c4": "尺寸是多大的"}
        self.start_answering(list(questions.values()),
                             sim_commands=["prompt blue", "seller c2 亲，在的"],
                             notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # Three buyers in one tick; c2's answer repeats its last seller message.
        self.burst(["buyer c2 在吗在吗", "buyer c3 " + questions["c3"], "buyer c4 " + questions["c4"]])

        def answered():
            convs = [e.get("conv") for e in self.sim.sent()]
            return "c3" in convs and "c4" in convs
        self.assertTrue(e2e.wait_until(answered, 120, 0.5), self.sends())
        self.assertTrue(self.assistant.wait_log(self.NOT_SENT + "亲，在的", timeout=60))
        self.assertNothingMoreSent(2)
        self.assertEqual(sorted(self.sends()), sorted((c, answer_for(q)) for c, q in questions.items()))
        self.assertTrue(all(e.get("origin") == "assistant" and e.get("via") == "enter" for e in self.sim.sent()))
        self.assertEqual(len(self.sim.events("prompt_shown")), 1)
        self.assertEqual(self.sim.events("prompt_continue"), [])
        self.assertNotIn("已自动发送：亲，在的", self.assistant.log())


if __name__ == "__main__":
    unittest.main()
