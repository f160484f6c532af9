"""Messages that wait for their turn, end to end: a human agent's answer for a buyer handed over
before many other buyers wrote, an agent's picture or overlong answer, and a buyer message the
assistant left to the "待回复" list while other buyers' popups keep coming. Each reaches its own
buyer (or the merchant, as a draft that says why), never another buyer, and never silently. The
simulator's event log is the truth."""

import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

SHOP = "棠溪家居生活专营店"
# Buyers of one shop beside the default four, each with a nickname and an avatar of their own.
OTHERS = [("c%d" % n, "%s***" % nick) for n, nick in zip(range(5, 20), "李张周吴郑冯陈褚卫蒋沈韩杨朱秦")]
# One question per buyer, each with words of its own that the cloud answers with a reply naming them.
QUESTIONS = ["有红色的吗", "有蓝色的吗", "有绿色的吗", "有紫色的吗", "有灰色的吗", "有粉色的吗", "有橙色的吗",
             "有黄色的吗", "包邮到新疆吗", "包邮到西藏吗", "包邮到海南吗", "包邮到青海吗", "包邮到宁夏吗",
             "包邮到甘肃吗", "包邮到云南吗"]
TAKEN_OVER = "耀林云提示该会话已转人工接待"


def answer_for(question):
    return "亲，关于「%s」：可以的哦" % question


class Waiting(Scenario):
    def start_with_buyers(self, replies=None, **config):
        answers = {q: answer_for(q) for q in QUESTIONS}
        answers.update(replies or {})
        self.fake.channel(self.app, default_reply="亲，在的", replies=answers)
        config.setdefault("guard", {"max_per_minute": 60, "cooldown_seconds": 1})
        commands = ["conv %s %s %s" % (conv, nick, SHOP) for conv, nick in OTHERS]
        self.start(sim_commands=commands + list(config.pop("sim_commands", ())), **config)

    def posts(self):
        return self.fake.requests(self.app, "channel")

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def stream_of_buyers(self, buyers, done):
        """The buyers write one after another, each once the one before was answered, until
        done() holds: the workbench raises one popup after another all along. True when done()
        held before the last of them was answered."""
        for conv, question in buyers:
            if done():
                return True
            sent_before = len(self.sim.sent())
            self.buyer(conv, question)
            self.assertIsNotNone(self.wait_sent(lambda e, c=conv: e.get("conv") == c, timeout=60, after=sent_before),
                                 "%s was not answered" % conv)
        return bool(done())

    def assertOwnAnswersOnly(self, asked):
        """Every send went to a conversation with that buyer's own answer (asked: conv -> question)."""
        wrong = [(c, t) for c, t in self.sends() if t != answer_for(asked.get(c, ""))]
        self.assertEqual(wrong, [], "a reply went into another buyer's conversation")

    # ---- a human agent's answer ----------------------------------------------------------

    def test_an_agent_answering_again_after_13_others_wrote_reaches_that_buyer(self):
        # The buyer handed to a person gets a first answer at once; then each of the 13 others
        # reaches the cloud and gets a session of its own; the listener follows the 12 newest of
        # them and the buyer still talking with the person, whose second answer comes after all
        # of them. (The others' words hold a block keyword: each ends as a draft, nothing is
        # typed for them, which keeps the scenario short.)
        first = "您好，我是人工客服小林，请稍等"
        agent = "您好，我是人工客服小林，已经帮您登记了"
        self.start_with_buyers(replies={"人工": ""})
        self.buyer("c2", "我要找人工客服")
        self.assertTrue(self.assistant.wait_log(TAKEN_OVER, timeout=40))
        sid = self.session_of("我要找人工客服")
        self.assertTrue(self.wait_agent_polls(sid, 1), "the listener did not follow the session")
        self.fake.session_message(sid, first)
        self.assertTrue(self.assistant.wait_log("收到耀林云坐席回复（", timeout=40))
        self.assertTrue(e2e.wait_until(lambda: ("c2", first) in self.sends() or
                                       [d for d in self.drafts() if d[1] == first], 60), "the first answer was lost")
        for n, ((conv, _), question) in enumerate(zip(OTHERS[:13], QUESTIONS)):
            self.buyer(conv, question + "，不合适能退款吗")
            self.assertTrue(e2e.wait_until(lambda: len(self.posts()) >= n + 2, 60), "%s did not reach the cloud" % conv)
        self.assertTrue(self.assistant.wait_log("买家提到「退款」", count=13, timeout=60))
        sessions = self.fake.sessions(self.app)["sessions"]
        self.assertEqual(len(sessions), 14, "every buyer has a session of their own")
        self.fake.session_message(sid, agent)
        # The answer is typed into that buyer's conversation, or (another buyer is open now)
        # becomes a draft for that buyer: never lost, never in another conversation.
        placed = lambda: [c for c, t in self.sends() if t == agent] or [d for d in self.drafts() if d[1] == agent]
        self.assertTrue(e2e.wait_until(placed, 60), "the agent's second answer was lost")
        self.assertTrue(self.assistant.wait_log("，待回传买家：" + agent[:40]))
        self.assertTrue(self.settle())
        typed = [c for c, t in self.sends() if t == agent]
        drafted = [d for d in self.drafts() if d[1] == agent]
        self.assertEqual(len(typed) + len(drafted), 1, (typed, drafted))
        self.assertIn(typed, ([], ["c2"]), "the agent's answer went to another buyer")
        self.assertEqual([(c, t) for c, t in self.sends() if t not in (first, agent)], [], "nothing else was typed")
        self.assertIn([c for c, t in self.sends() if t == first], ([], ["c2"]))

    def test_an_agent_picture_and_an_overlong_answer_become_drafts_that_say_so(self):
        self.fake.channel(self.app, default_reply="")
        self.start(max_reply_chars=20)
        self.buyer("c2", "我要找人工客服")
        self.assertTrue(self.assistant.wait_log(TAKEN_OVER, timeout=40))
        sid = self.session_of("我要找人工客服")
        self.assertTrue(self.wait_agent_polls(sid, 1), "the listener did not follow the session")
        # A picture alone: nothing the assistant can type.
        self.fake.control("session_message", {"session_id": sid, "sender": "agent", "content": "",
                                              "media_type": "image", "media_url": "https://img.invalid/p/1.png"})
        self.assertTrue(self.assistant.wait_log(
            "已生成草稿待人工确认（坐席发送了图片/文件，助手无法代发，请人工在工作台发送）", timeout=40))
        self.assertTrue(self.assistant.wait_log("收到耀林云坐席发送的图片/文件"))
        # Longer than max_reply_chars: typed cut, the buyer would get half an answer.
        long_answer = "亲，这款锅有三个尺寸：二十厘米、二十四厘米和二十八厘米，都能用电磁炉"
        self.fake.session_message(sid, long_answer)
        self.assertTrue(self.assistant.wait_log(
            "已生成草稿待人工确认（坐席回复超过 20 字被截断，请人工核对后发送）：" + long_answer[:20], timeout=40))
        # The buyer's conversation is open all along: nothing was typed there, or anywhere.
        self.assertNothingMoreSent(0)

    # ---- a message left to the pending list ----------------------------------------------

    def test_a_message_left_to_the_pending_list_is_opened_while_popups_keep_coming(self):
        # The list's quiet time is longer than the scenario: only the message left to it may
        # bring the list to be read.
        q2, q3 = QUESTIONS[13], QUESTIONS[14]
        self.start_with_buyers(notify={"pending_seconds": 30, "pending_idle_seconds": 600, "hint_retry_seconds": 5})
        stream = list(zip([c for c, _ in OTHERS[:9]], QUESTIONS[:9]))
        # The popups come one after another from the start.
        self.stream_of_buyers(stream[:1], lambda: False)
        # Another buyer's message arrives as the click lands: the click opens that buyer, and the
        # first buyer's message is left to the list.
        self.assertTrue(self.sim.on("popup_click", "buyer c3 " + q3, when="before"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log("原消息留给待回复队列", timeout=40))
        row_opened = lambda: [e for e in self.sim.events("opened") if e.get("trigger") == "row" and e.get("conv") == "c2"]
        self.assertTrue(self.stream_of_buyers(stream[1:], row_opened), "the row was not opened while popups came")
        sent = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=60)
        self.assertIsNotNone(sent, "the first buyer's question was lost")
        self.assertEqual(sent.get("text"), answer_for(q2))
        # Opened within notify.pending_seconds of being left, as the engine says.
        self.assertTrue(self.assistant.wait_log("秒后从列表打开"))
        self.assertNotIn("没能从列表打开", self.assistant.log())
        self.assertTrue(self.settle())
        self.assertOwnAnswersOnly(dict(stream, c2=q2, c3=q3))

    def test_a_message_written_as_the_assistant_started_is_opened_from_the_list_while_popups_keep_coming(self):
        # Before the start the open conversation's buyer wrote; the workbench lists it as
        # waiting, its popup is gone. The chat shows it at the start, so it is history to the
        # chat read: the list is its only way in.
        q1 = QUESTIONS[13]
        self.start_with_buyers(sim_commands=["pending add c1 " + q1, "buyer c1 " + q1],
                               notify={"pending_seconds": 30, "pending_idle_seconds": 600, "hint_retry_seconds": 5})
        row_opened = lambda: [e for e in self.sim.events("opened") if e.get("trigger") == "row" and e.get("conv") == "c1"]
        stream = list(zip([c for c, _ in OTHERS[:8]], QUESTIONS[:8]))
        self.assertTrue(self.stream_of_buyers(stream, row_opened), "the row was not opened while popups came")
        self.assertIn("待回复队列里已有 1 条消息", self.assistant.log())
        sent = self.wait_sent(lambda e: e.get("conv") == "c1", timeout=60)
        self.assertIsNotNone(sent, "the message written at the start was lost")
        self.assertEqual(sent.get("text"), answer_for(q1))
        self.assertNotIn("没能从列表打开", self.assistant.log())
        self.assertTrue(self.settle())
        self.assertOwnAnswersOnly(dict(stream, c1=q1))


if __name__ == "__main__":
    unittest.main()
