"""A busy shop's day in the order things really come: one buyer writing several times in a row,
several buyers writing the same words in the same second, buyers whose masked nicknames look
alike in two shops, order numbers that differ in one digit, long messages whose beginnings
agree, product cards beside questions, and buyers writing while the assistant is still typing
another answer. Each buyer gets the answer to their own message in their own conversation, once
(a burst of one buyer's lines is one message: the line the popup names is answered), and nothing
the assistant did not write is sent. The simulator's event log is the truth."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

HOLDING = "好的，马上为您解答，请稍等，亲。"
DEFAULT_REPLY = "亲，在的"
MERGED = "同一次读到多条新消息，这条并入选中的那条处理，不单独回复："
HANDLED = "该消息已处理过（已回复、已转草稿或人工接待），不再重复处理："
SHOP = "棠溪家居生活专营店"
OTHER_SHOP = "鹿鸣优选家居旗舰店"


class OrdersBusy(Scenario):
    def start_answering(self, replies, convs=(), sim_commands=(), **config):
        """Starts with the cloud answering by words (the first whose words a message holds wins)
        and the conversations `convs` ((id, nickname, shop), ...) added."""
        self.fake.channel(self.app, default_reply=DEFAULT_REPLY, replies=dict(replies))
        commands = ["conv %s %s %s" % c for c in convs] + list(sim_commands)
        config.setdefault("guard", {"max_per_minute": 30, "cooldown_seconds": 1})
        config.setdefault("notify", {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2, "hint_retry_seconds": 5})
        self.start(sim_commands=commands, **config)

    def sends(self):
        return [(e.get("conv"), e.get("text")) for e in self.sim.sent()]

    def posts(self):
        return [json.loads(p["body"]) for p in self.fake.requests(self.app, "channel")]

    def wait_sends(self, count, timeout=90):
        """Until the simulator has logged `count` sends and the assistant has judged each of
        its own (a conversation opened before that leaves a send unconfirmed)."""
        if not e2e.wait_until(lambda: len(self.sim.sent()) >= count, timeout, 0.3):
            return False
        return all(self.wait_send_verdict(e) for e in self.sim.sent()[:count] if e.get("origin") == "assistant")

    def assertSends(self, expected):
        """Exactly these sends (conv, text), in any order, each by the assistant, and no more once
        the engine has settled."""
        self.assertTrue(self.wait_sends(len(expected)), "missing sends: %r" % (self.sends(),))
        self.assertNothingMoreSent(len(expected), settle=True)
        self.assertEqual(sorted(self.sends()), sorted(expected))
        for e in self.sim.sent():
            self.assertEqual(e.get("origin"), "assistant", e)
            self.assertEqual(e.get("via"), "enter", e)

    # ---- one buyer, several lines --------------------------------------------------------------

    def test_a_buyer_writing_three_lines_in_one_second_gets_one_answer_to_the_line_the_popup_names(self):
        q1, q2, q3 = "在吗", "这款收纳盒有白色的吗", "白色的今天下单能发货吗"
        a3 = "亲，白色今天下单当天发货"
        self.start_answering([("能发货", a3), ("白色", "亲，白色有现货"), ("在吗", "亲，在的呢")],
                             convs=[("c5", "李***", SHOP)])
        self.burst(["buyer c5 " + q1, "buyer c5 " + q2, "buyer c5 " + q3])
        self.assertSends([("c5", a3)])
        # The lines before it are the context of the one message, not messages of their own.
        self.assertEqual([p["content"] for p in self.posts()], [q3])
        self.assertTrue(self.assistant.wait_log("条待处理，选中第 3 条"))
        for line in (q1, q2):
            self.assertIn(MERGED + line, self.assistant.log())

    def test_another_buyer_writing_while_an_answer_is_pasted_is_answered_after_it(self):
        q5, q6 = "这个锅能用电磁炉吗", "今天下单几天能到"
        a5, a6 = "亲，电磁炉可以用的", "亲，一般两到三天送达"
        self.start_answering([("电磁炉", a5), ("几天能到", a6)],
                             convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        # The other buyer writes while the first answer is in the box.
        self.assertTrue(self.sim.on("paste", "buyer c6 " + q6))
        self.buyer("c5", q5)
        self.assertSends([("c5", a5), ("c6", a6)])
        self.assertEqual(sorted(p["content"] for p in self.posts()), sorted([q5, q6]))

    def test_another_buyer_writing_the_same_words_while_an_answer_is_pasted(self):
        answer = "亲，白色有现货的哦"
        self.start_answering([("白色", answer)], convs=[("c5", "李***", SHOP), ("c6", "李***", SHOP)])
        self.assertTrue(self.sim.on("paste", "buyer c6 有白色的吗"))
        self.buyer("c5", "有白色的吗")
        self.assertSends([("c5", answer), ("c6", answer)])
        self.assertEqual(len({p["visitor_id"] for p in self.posts()}), 2)

    def test_a_buyer_writing_just_before_the_send_key_of_another_buyers_answer(self):
        q5, q6 = "这个锅是什么颜色的", "有没有大一号的尺寸"
        a5, a6 = "亲，这款是墨绿色的", "亲，有大号的哦"
        self.start_answering([("颜色", a5), ("尺寸", a6)],
                             convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        self.assertTrue(self.sim.on("enter", "buyer c6 " + q6, when="before"))
        self.buyer("c5", q5)
        self.assertSends([("c5", a5), ("c6", a6)])

    def test_a_buyer_writing_again_right_after_the_click_on_their_popup(self):
        q1, q2 = "这个锅能用电磁炉吗", "今天下单几天能到"
        a1, a2 = "亲，电磁炉可以用的", "亲，一般两到三天送达"
        self.start_answering([("电磁炉", a1), ("几天能到", a2)], convs=[("c5", "李***", SHOP)])
        # The second line comes while the assistant waits for the opened conversation to settle.
        self.assertTrue(self.sim.on("popup_click", "buyer c5 " + q2))
        self.buyer("c5", q1)
        # One read finds both lines: the popup named the first, which is answered; the second
        # goes with it, and the log says so.
        self.assertSends([("c5", a1)])
        self.assertEqual([p["content"] for p in self.posts()], [q1])
        self.assertTrue(self.assistant.wait_log(MERGED + q2))

    # ---- many buyers, the same words -----------------------------------------------------------

    def test_three_look_alike_buyers_writing_the_same_words_in_one_second_each_get_one_answer(self):
        answer = "亲，白色有现货的哦"
        # The same masked nickname, each with an avatar of its own, one shop.
        convs = [("c5", "李***", SHOP), ("c6", "李***", SHOP), ("c7", "李***", SHOP)]
        self.start_answering([("白色", answer)], convs=convs)
        self.burst(["buyer %s 有白色的吗" % c for c, _, _ in convs])
        self.assertSends([(c, answer) for c, _, _ in convs])
        posts = self.posts()
        self.assertEqual([p["content"] for p in posts], ["有白色的吗"] * 3)
        self.assertEqual(len({p["visitor_id"] for p in posts}), 3, "each buyer is a visitor of its own")

    def test_the_same_words_of_another_buyer_replacing_the_popup_as_it_is_clicked(self):
        answer = "亲，白色有现货的哦"
        self.start_answering([("白色", answer)], convs=[("c5", "李***", SHOP), ("c6", "李***", SHOP)])
        # The click opens the other buyer, who wrote the very same words.
        self.assertTrue(self.sim.on("popup_click", "buyer c6 有白色的吗", when="before"))
        self.buyer("c5", "有白色的吗")
        self.assertSends([("c6", answer), ("c5", answer)])

    def test_a_buyer_writing_again_while_the_cloud_answers_their_first_line_in_hybrid_mode(self):
        # The conversation is open while its buyer writes again: the workbench shows no sign of
        # that line, so the scan of the open conversation (hybrid mode, here after 3 quiet
        # seconds) is what finds it.
        q1, q2 = "这个锅能用电磁炉吗", "今天下单几天能到"
        a1, a2 = "亲，电磁炉可以用的", "亲，一般两到三天送达"
        self.start_answering([("电磁炉", a1), ("几天能到", a2)], convs=[("c5", "李***", SHOP)],
                             trigger_mode="hybrid",
                             notify={"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2, "hint_retry_seconds": 5, "fallback_seconds": 3})
        self.fake.queue(self.app, "channel", [{"pass": True, "delay_ms": 3000}])
        self.buyer("c5", q1)
        self.assertTrue(e2e.wait_until(lambda: self.posts(), 40))
        self.buyer("c5", q2)
        self.assertSends([("c5", a1), ("c5", a2)])
        self.assertEqual(self.sends()[0], ("c5", a1), "in the order written")
        self.assertEqual([p["content"] for p in self.posts()], [q1, q2])

    def test_look_alike_buyers_of_two_shops_with_order_numbers_one_digit_apart_each_get_their_own(self):
        # Order numbers as buyers give them: a tail of four digits (a longer run of digits is
        # taken for a misreading and never sent on).
        q5, q6 = "尾号3821的订单什么时候发货？", "尾号3822的订单什么时候发货？"
        a5, a6 = "亲，尾号3821的订单今天下午发出", "亲，尾号3822的订单明天上午发出"
        a7 = "亲，尾号3823的订单已经签收了"
        self.start_answering([("3821", a5), ("3822", a6), ("3823", a7)],
                             convs=[("c5", "王*明", SHOP), ("c6", "王*明", OTHER_SHOP)])
        self.burst(["buyer c5 " + q5, "buyer c6 " + q6])
        self.assertSends([("c5", a5), ("c6", a6)])
        # The same buyer asks about another order, words the same but for the digits: an answer
        # of its own again, not taken for the message already answered.
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c5", "尾号3823的订单什么时候发货？")
        self.assertTrue(self.wait_sends(3), self.sends())
        self.assertNothingMoreSent(3)
        self.assertEqual(self.sends()[2], ("c5", a7))

    def test_a_buyer_asking_about_two_orders_in_one_second_gets_the_answer_to_the_last(self):
        self.start_answering([("3821", "亲，尾号3821的订单今天下午发出"), ("3822", "亲，尾号3822的订单明天上午发出")],
                             convs=[("c5", "王*明", SHOP)])
        self.burst(["buyer c5 尾号3821的订单发货了吗", "buyer c5 尾号3822的订单发货了吗"])
        self.assertSends([("c5", "亲，尾号3822的订单明天上午发出")])
        self.assertEqual([p["content"] for p in self.posts()], ["尾号3822的订单发货了吗"])

    def test_long_messages_whose_beginnings_agree_each_get_the_answer_to_their_end(self):
        start = "你好，我上周在你们店里买了一套收纳盒，收到以后发现"
        q5 = start + "有两个盒子的盖子合不上，能只换这两个吗？"
        q6 = start + "颜色和图片上的不一样，偏黄，能退吗？"
        a5, a6 = "亲，可以只换有问题的盖子", "亲，颜色不符可以退的"
        self.start_answering([("盖子", a5), ("偏黄", a6)],
                             convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        self.burst(["buyer c5 " + q5, "buyer c6 " + q6])
        self.assertSends([("c5", a5), ("c6", a6)])

    # ---- cards, punctuation, emoji ---------------------------------------------------------------

    def test_product_cards_beside_questions_leave_the_question_answered(self):
        a5, a6 = "亲，这套餐具可以放洗碗机", "亲，这款抱枕可以拆洗"
        self.start_answering([("洗碗机", a5), ("拆洗", a6)],
                             convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        # One buyer sends the card, then asks; the other asks, then sends the card.
        self.burst(["card c5 buyer 129 北欧简约陶瓷餐具套装", "buyer c5 这套能放洗碗机吗",
                    "buyer c6 这个能拆洗吗？", "card c6 buyer 59 棉麻格纹抱枕套"])
        self.assertSends([("c5", a5), ("c6", a6)])

    def test_punctuation_and_emoji_around_the_words_still_get_their_answer(self):
        a5, a6 = "亲，白色有现货的哦", "亲，满99包邮"
        self.start_answering([("白色", a5), ("包邮", a6)],
                             convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        self.burst(["buyer c5 亲！！有白色的吗？？😊", "buyer c6 包邮吗~（新疆）"])
        self.assertSends([("c5", a5), ("c6", a6)])

    # ---- repeats ---------------------------------------------------------------------------------

    ANSWER = "亲，这款是纯棉的"

    def first_buyer_answered_then_both_write(self, words):
        """c5's question is answered; then, with another conversation open, c5 and c6 write the
        same words in the same second."""
        self.start_answering([("材质", self.ANSWER)], convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)])
        self.buyer("c5", "这个是什么材质的")
        self.assertTrue(self.wait_sends(1), self.sends())
        self.assertTrue(self.sim.command("open c1"))
        self.burst(["buyer c5 " + words, "buyer c6 " + words])

    def test_a_repeated_answer_is_held_for_its_buyer_only_when_another_buyer_asks_at_once(self):
        # The first buyer asks again in other words: the answer would repeat, so the holding
        # reply goes instead; the other buyer gets the answer.
        self.first_buyer_answered_then_both_write("材质是什么呀")
        self.assertSends([("c5", self.ANSWER), ("c5", HOLDING), ("c6", self.ANSWER)])

    def test_a_buyer_repeating_their_answered_words_as_another_buyer_writes_them(self):
        # The same words again from the buyer already answered are a new line, so a message of
        # its own: it reaches the cloud, and as its answer would repeat, the holding reply goes
        # instead. The other buyer's are a message of their own too, answered.
        self.first_buyer_answered_then_both_write("这个是什么材质的")
        self.assertSends([("c5", self.ANSWER), ("c5", HOLDING), ("c6", self.ANSWER)])
        self.assertEqual(len(self.posts()), 3)
        self.assertNotIn(HANDLED + "这个是什么材质的", self.assistant.log())

    def test_look_alike_buyers_writing_the_same_blocked_words_at_once_each_get_one_draft(self):
        draft = "已生成草稿待人工确认（买家提到「退货」，需人工确认）：亲，七天内可以退货"
        # Unanswered conversations stay listed: both rows stand, with the same words, after their
        # drafts; the list is scanned every 2 s.
        self.start_answering([("退货", "亲，七天内可以退货")], convs=[("c5", "李***", SHOP), ("c6", "李***", SHOP)],
                             sim_commands=["set rows_until_reply on"],
                             notify={"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2, "pending_dedupe_seconds": 3, "hint_retry_seconds": 3,
                                     "hint_dedupe_seconds": 3})
        self.burst(["buyer c5 我要退货怎么弄", "buyer c6 我要退货怎么弄"])
        self.assertTrue(self.assistant.wait_log(draft, timeout=90, count=2), "not each buyer got a draft")
        posts = self.posts()
        self.assertEqual(len({p["visitor_id"] for p in posts}), 2, posts)
        # Several scans of the list later, neither row made another draft.
        e2e.wait_until(lambda: False, 12)
        self.assertEqual(self.assistant.log().count(draft), 2)
        self.assertEqual(len(self.posts()), 2)
        self.assertNothingMoreSent(0)

    def test_two_long_rows_that_look_the_same_one_drafted_one_answered(self):
        # Only the list shows the two messages (the merchant closed the popups), and the panel
        # cuts both rows to the same beginning; unanswered conversations stay listed.
        start = "你好，我上周在你们店里买了一套收纳盒，收到以后发现"
        q5, q6 = start + "盖子合不上，我要退货", start + "颜色偏黄，能换个颜色吗"
        draft = "已生成草稿待人工确认（买家提到「退货」，需人工确认）"
        self.start_answering([("偏黄", "亲，可以换白色的")], convs=[("c5", "李***", SHOP), ("c6", "张***", SHOP)],
                             sim_commands=["set rows_until_reply on", "set auto_signs off"],
                             notify={"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2, "pending_dedupe_seconds": 3, "hint_retry_seconds": 3,
                                     "hint_dedupe_seconds": 3})
        self.burst(["buyer c5 " + q5, "buyer c6 " + q6, "pending add c5 " + q5, "pending add c6 " + q6])
        self.assertTrue(self.assistant.wait_log(draft, timeout=60), "the first row got no draft")
        self.assertTrue(self.wait_sends(1), "the second row was not answered")
        # Several scans later: one draft, one answer, each message posted once.
        e2e.wait_until(lambda: False, 12)
        self.assertEqual(self.assistant.log().count(draft), 1)
        self.assertEqual(sorted(p["content"] for p in self.posts()), sorted([q5, q6]))
        self.assertSends([("c6", "亲，可以换白色的")])

    def test_a_drafted_long_row_read_with_a_wrong_unit_is_not_opened_again_and_again(self):
        q5 = "你好，我上周在你们店里买了一套收纳盒，收到以后发现颜色偏黄，我要退货"
        draft = "已生成草稿待人工确认（买家提到「退货」，需人工确认）"
        self.start_answering([], convs=[("c5", "李***", SHOP)],
                             sim_commands=["set rows_until_reply on", "set auto_signs off"],
                             notify={"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2,
                                     "pending_seconds": 2, "pending_dedupe_seconds": 3, "hint_retry_seconds": 3,
                                     "hint_dedupe_seconds": 3})
        self.burst(["buyer c5 " + q5, "pending add c5 " + q5])
        self.assertTrue(self.assistant.wait_log(draft, timeout=60), "the row got no draft")
        # The list cuts the row and reads it with a unit wrong ("偏黄" as "偏昔"): it is still
        # the message drafted, so the row is not opened again, and no second draft says the
        # buyer cannot be told.
        e2e.wait_until(lambda: False, 12)
        opened = [e for e in self.sim.events("opened") if e.get("conv") == "c5"]
        self.assertEqual(len(opened), 1, "the drafted row was opened again")
        drafts = [l for l in self.assistant.log_lines() if l.startswith("已生成草稿待人工确认")]
        self.assertEqual(len(drafts), 1, drafts)
        self.assertIn(draft, drafts[0])
        self.assertNothingMoreSent(0)

    # ---- the open conversation -------------------------------------------------------------------

    def test_the_open_buyer_writing_while_another_popup_is_clicked_is_answered_through_the_list(self):
        q1, q2 = "你们周末发货吗", "这个锅能用电磁炉吗"
        a1, a2 = "亲，周末也正常发货", "亲，电磁炉可以用的"
        # The workbench lists a conversation as waiting until it is answered.
        self.start_answering([("周末", a1), ("电磁炉", a2)], sim_commands=["set rows_until_reply on"])
        # c1 is open; its buyer writes as the assistant clicks c2's popup: c1's message has no
        # popup, only the list's row.
        self.assertTrue(self.sim.on("popup_click", "buyer c1 " + q1, when="before"))
        self.assertTrue(self.sim.on("popup_click", "pending add c1 " + q1, when="before"))
        self.buyer("c2", q2)
        self.assertSends([("c2", a2), ("c1", a1)])


if __name__ == "__main__":
    unittest.main()
