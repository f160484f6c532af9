"""The normal day: many buyers writing in the same second, and the merchant clicking and typing
in the workbench beside the assistant. Whatever changes between the assistant's look and its
action stops the action: each buyer gets the answer to their own question in their own
conversation, never another's, and nothing the merchant typed is sent. The simulator's event
log is the truth."""

import os
import time
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

HOLDING = "好的，马上为您解答，请稍等，亲。"
DEFAULT_REPLY = "亲，在的"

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


def answer_for(question):
    return "亲，关于「%s」：可以的哦" % question


class BusyDay(Scenario):
    def burst(self, lines):
        """Hands the simulator several commands at once: it runs them in one go, so the buyers
        write within the same moment."""
        before = len(self.sim.events("cmd"))
        with open(self.sim.inbox, "ab") as f:
            f.write("".join(line + "\n" for line in lines).encode("utf-8"))
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.events("cmd")) >= before + len(lines), 10),
                        "the simulator did not take the burst")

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

    def test_eight_buyers_writing_in_the_same_second_each_get_their_own_answer(self):
        self.start_with_buyers()
        asked = {}
        for n, questions in enumerate(ROUNDS):
            # Each round comes while a conversation of none of them is open.
            self.assertTrue(self.sim.command("open c1"))
            lines = []
            for (conv, _), question in zip(BUYERS, questions):
                asked.setdefault(conv, []).append(question)
                lines.append("buyer %s %s" % (conv, question))
            self.burst(lines)

            before = len(self.sim.sent())

            def answered():
                convs = [e.get("conv") for e in self.sim.sent()[before:]]
                return all(conv in convs for conv, _ in BUYERS)

            finished = e2e.wait_until(lambda: answered() or self.wrong_sends(asked), 240, 0.5)
            self.assertEqual(self.wrong_sends(asked), [], "round %d" % (n + 1))
            self.assertTrue(finished, "round %d: not every buyer got an answer" % (n + 1))
            convs = [e.get("conv") for e in self.sim.sent()[before:]]
            self.assertEqual(sorted(convs), sorted(conv for conv, _ in BUYERS), "round %d: one reply each" % (n + 1))
        self.assertTrue(all(e.get("origin", "assistant") == "assistant" for e in self.sim.sent()))


if __name__ == "__main__":
    unittest.main()
