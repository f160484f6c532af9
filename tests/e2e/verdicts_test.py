"""Verdicts from the right lines: an earlier send counts as made only below the question it
answers, a long reply that the chat shows is a send, and the merchant's few characters beside the
assistant's text are the merchant's - never replaced, never sent along. The simulator's event
log is the truth of what was typed and sent where."""

import unittest

import lmj_e2e as e2e
from e2e_case import Scenario, answer_for

DRAFT = "已生成草稿待人工确认"
UNCONFIRMED = DRAFT + "（按了发送键但没看到发出去（输入框被挡住、有别的文字或聊天区没有这条），请人工确认是否已发出）："
SEEN_BEFORE = "之前按发送键后未确认，聊天区已显示发出"
GREETING = "亲，在的，有什么可以帮您？"
# Replies of 180 and 290 units (max_reply_chars is 300): bubbles of seven lines and more.
LONG_180 = ("亲，这款台灯的灯罩是亚克力材质的，表面做了磨砂处理，光线柔和不刺眼。灯杆是铝合金的，可以上下调节高度，"
            "最高能到六十厘米。底座比较重，放在桌上很稳。开关在底座上，轻触就能开关，长按可以调节亮度，一共有三档。"
            "色温也能调，有暖光、中性光和白光三种。灯泡是节能灯珠，寿命大约三万小时，平时不用更换。包装里有说明书"
            "和保修卡，整灯保修一年，质量问题七天包换，欢迎放心购买。")
LONG_290 = LONG_180 + ("如果收到后发现有磕碰或者不亮，请拍照发给我们，我们会马上给您补发配件或者直接换新，来回运费都由我们"
                       "承担。平时清洁用干布擦拭就可以，不要用湿布擦灯头。台灯适合放在书桌、床头和办公桌上，孩子写作业"
                       "也很合适。现在下单还送一个手机支架，送完为止。")
# A question and an answer of some length: a reply the box shows across lines.
LONG_QUESTION = "这款台灯的灯罩是什么材质的能水洗吗"


class Verdicts(Scenario):
    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    # ---- an earlier send above the question asked again ------------------------------------------

    def earlier_answer_above_the_same_question(self, identity):
        """The first answer goes out, but the merchant opens another conversation the instant
        after the send key: the send is not seen, and the answer is a draft. The buyer asks the
        same again later: the earlier answer stands above the new question, which is answered."""
        self.fake.channel(self.app, default_reply=GREETING)
        self.start(guard={"cooldown_seconds": 1}, notify={"dedupe_seconds": 5}, **identity)
        self.assertTrue(self.sim.on("enter", "merchant open c1", when="after"))
        self.buyer("c2", "在吗")
        self.assertTrue(self.assistant.wait_log(UNCONFIRMED + GREETING[:45], timeout=60))
        self.assertEqual(self.sends(), [("c2", GREETING)], "the workbench sent it")
        # Past the popup detector's dedupe of the same words.
        e2e.wait_until(lambda: False, 6)
        self.buyer("c2", "在吗")
        again = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=60, after=1)
        self.assertIsNotNone(again, "the question asked again got nothing")
        self.assertEqual(again.get("text"), GREETING)
        self.assertNotIn(SEEN_BEFORE, self.assistant.log())
        self.assertNothingMoreSent(2)

    def test_an_earlier_answer_above_the_same_question_asked_again_is_no_send_of_it(self):
        self.earlier_answer_above_the_same_question({})

    def test_without_identity_regions_an_earlier_answer_above_the_same_question_is_no_send_of_it(self):
        self.earlier_answer_above_the_same_question({"identity": e2e.NO_IDENTITY_REGIONS})

    # ---- a long reply ------------------------------------------------------------------------------

    def test_a_long_reply_the_chat_shows_is_a_send(self):
        # A chat of ten bubbles: a reply of seven lines and more scrolls most of it away.
        q1, q2 = "台灯是什么材质的", "台灯怎么保修"
        self.assertGreaterEqual(len(LONG_180), 180)
        self.assertLessEqual(len(LONG_290), 300)
        self.assertGreaterEqual(len(LONG_290), 280)
        self.fake.channel(self.app, default_reply=GREETING, replies={q1: LONG_180, q2: LONG_290})
        history = []
        for n in range(4):
            history += ["buyer c2 请问第%d款有货吗" % (n + 1), "seller c2 亲，第%d款有现货的，今天下单今天发" % (n + 1)]
        self.start(guard={"cooldown_seconds": 1}, sim_commands=history)
        for n, (question, reply) in enumerate(((q1, LONG_180), (q2, LONG_290))):
            self.assertTrue(self.sim.command("open c1"))
            self.buyer("c2", question)
            sent = self.wait_sent(lambda e: e.get("conv") == "c2", timeout=60, after=n)
            self.assertIsNotNone(sent, question)
            self.assertEqual(sent.get("text"), reply)
            self.assertTrue(self.assistant.wait_log("已自动发送：" + reply[:45], timeout=20), question)
        self.assertNotIn("按了发送键但没看到发出去", self.assistant.log())
        self.assertNothingMoreSent(2)

    # ---- the merchant's characters beside the assistant's text -------------------------------------

    def test_the_merchants_words_added_to_a_reply_left_in_the_box_are_never_replaced(self):
        # The logged-out dialog stops the reply after its paste: it stays in c2's box. The merchant
        # adds two characters to it. c2's next message finds the merchant's words in the box.
        q2 = "有小号的吗"
        # Whatever the recogniser reads of the long question, the answer is the long one.
        self.fake.channel(self.app, default_reply=answer_for(LONG_QUESTION), replies={q2: answer_for(q2)})
        self.start(guard={"cooldown_seconds": 1})
        self.assertTrue(self.sim.on("paste", "relogin show"))
        self.buyer("c2", LONG_QUESTION)
        self.assertTrue(self.assistant.wait_log("按发送键前：工作台已不是这条回复的会话", timeout=60))
        self.assertIsNotNone(self.sim.wait_event("relogin_hidden", timeout=60), "the dialog stayed")
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_type("包邮"))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(DRAFT + "（输入框里已有未发送的文字", timeout=60))
        self.assertNothingMoreSent(0)
        self.assertEqual(self.sim.events("select_all"), [], "the merchant's words were selected over")
        text, origin = self.sim.inputs().get("c2", ("", ""))
        self.assertIn("包邮", text)
        self.assertIn(answer_for(LONG_QUESTION)[:10], text)

    def test_two_characters_typed_beside_the_paste_are_never_sent_with_it(self):
        self.fake.channel(self.app, default_reply=answer_for(LONG_QUESTION))
        self.start(guard={"cooldown_seconds": 1})
        self.assertTrue(self.sim.on("paste", "merchant type 包邮"))
        self.buyer("c2", LONG_QUESTION)
        self.assertTrue(self.assistant.wait_log("按发送键前：输入框里除了这条回复还有别的文字", timeout=60))
        self.assertNothingMoreSent(0)
        text, _ = self.sim.inputs().get("c2", ("", ""))
        self.assertIn("包邮", text, "the merchant's words stay in the box")


if __name__ == "__main__":
    unittest.main()
