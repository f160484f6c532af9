"""One buyer is told from another by two signs, the buyer region and the chat: buyers whose masked
nickname and default avatar are the same (look-alike buyers, their buyer regions pixel for pixel
alike) are told apart by their chats, and a workbench without identity regions by its chat
alone. A switch to a look-alike buyer while a reply is typed stops it; the merchant's words that
equal an earlier reply of the assistant in another conversation are left alone; a trigger whose
click changed nothing is never answered in the conversation left open. Each scenario runs with
the identity regions and without them. The simulator's event log is the truth."""

import json
import unittest

import lmj_e2e as e2e
from e2e_case import DEFAULT_REPLY, Scenario, answer_for

DRAFT = "已生成草稿待人工确认"
SCREEN_CHANGED = DRAFT + "（发送前画面变化，防发错店）："
SHOP = "棠溪家居生活专营店"


class SameBuyer(Scenario):
    answering_notify = {"poll_interval": 0.5, "settle_ms": 400, "remind_min_interval": 2, "pending_seconds": 2,
                        "hint_retry_seconds": 5}

    def posts(self):
        return [json.loads(p["body"]) for p in self.fake.requests(self.app, "channel")]

    # ---- a look-alike buyer opened while the reply is typed -------------------------------------

    def look_alike_opened_at(self, event, identity):
        """c5's buyer writes; right at the assistant's `event` the conversation of c6, a buyer
        with the same nickname and avatar as c5's and a chat of its own, opens. Nothing goes out
        in either conversation: the reply becomes a draft."""
        q5 = "这个锅能用电磁炉吗"
        self.start_answering([q5], sim_commands=[
            "conv c5 李*** " + SHOP, "conv c6 李*** " + SHOP, "lookalike c6 c5",
            "buyer c6 你好，请问这款保温杯有粉色的吗？", "seller c6 亲，粉色暂时缺货，预计下周到。",
            "buyer c6 好的，到了告诉我"], **identity)
        self.assertTrue(self.sim.on(event, "open c6", when="before"))
        self.buyer("c5", q5)
        self.assertTrue(self.assistant.wait_log(SCREEN_CHANGED + answer_for(q5)[:45], timeout=60))
        self.assertNothingMoreSent(0, settle=1)
        self.assertNotIn("已自动发送", self.assistant.log())
        self.assertEqual(self.sim.events("send_skipped"), [], "no send key went to the look-alike's box")

    def test_a_look_alike_opened_as_the_box_is_clicked_gets_nothing_pasted(self):
        self.look_alike_opened_at("input_click", {})
        self.assertEqual(self.sim.events("paste"), [])

    def test_without_identity_regions_a_look_alike_opened_as_the_box_is_clicked_gets_nothing_pasted(self):
        self.look_alike_opened_at("input_click", {"identity": e2e.NO_IDENTITY_REGIONS})
        self.assertEqual(self.sim.events("paste"), [])

    def test_a_look_alike_opened_as_the_reply_is_pasted_gets_no_send_key(self):
        self.look_alike_opened_at("paste", {})
        self.assertTrue(self.assistant.wait_log("按发送键前：工作台已不是这条回复的会话"))

    def test_without_identity_regions_a_look_alike_opened_as_the_reply_is_pasted_gets_no_send_key(self):
        self.look_alike_opened_at("paste", {"identity": e2e.NO_IDENTITY_REGIONS})
        self.assertTrue(self.assistant.wait_log("按发送键前：工作台已不是这条回复的会话"))

    # ---- the merchant's words that equal an earlier reply of the assistant ----------------------

    def merchants_words_equal_to_an_earlier_reply(self, other, sim_commands=(), **config):
        """The assistant greets c2's buyer; the merchant types the very same words into the box
        of `other` and turns to c1; `other`'s buyer writes. The merchant's words stay as they
        were, nothing is selected, and the answer becomes a draft."""
        q = "今天下单几天能到"
        self.start_answering([q], sim_commands=sim_commands, **config)
        self.buyer("c2", "在吗")
        first = self.wait_sent()
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c2", DEFAULT_REPLY))
        self.assertTrue(self.sim.merchant_open(other))
        self.assertTrue(self.sim.merchant_type(DEFAULT_REPLY))
        self.assertTrue(self.sim.merchant_open("c1"))
        self.buyer(other, q)
        self.assertTrue(self.assistant.wait_log(DRAFT, timeout=40))
        self.assertNothingMoreSent(1, settle=1)
        self.assertEqual(self.sim.inputs().get(other), (DEFAULT_REPLY, "merchant"), "the merchant's words were replaced")
        self.assertEqual(self.sim.events("select_all"), [])
        self.assertNotIn("已修改并发送", self.assistant.log())

    def test_without_identity_regions_the_merchants_words_equal_to_an_earlier_reply_are_left_alone(self):
        self.merchants_words_equal_to_an_earlier_reply("c3", identity=e2e.NO_IDENTITY_REGIONS)

    def test_the_merchants_words_equal_to_a_reply_to_a_look_alike_buyer_are_left_alone(self):
        self.merchants_words_equal_to_an_earlier_reply("c3", sim_commands=["lookalike c3 c2"])

    def test_without_identity_regions_the_merchants_words_equal_to_a_reply_to_a_look_alike_are_left_alone(self):
        self.merchants_words_equal_to_an_earlier_reply("c3", sim_commands=["lookalike c3 c2"],
                                                       identity=e2e.NO_IDENTITY_REGIONS)

    def own_reply_left_in_the_open_box(self, identity):
        """The merchant opens c3 between the assistant's paste into c2 and its send key, then
        goes back to c2: c2's box holds the assistant's unsent reply. It holds no other buyer
        back (it is not the merchant's): c3's buyer is answered in their own conversation, and
        the reply stays in c2's box."""
        q2, q3 = "这个锅能用电磁炉吗", "今天下单几天能到"
        self.start_answering([q2, q3], **identity)
        self.assertTrue(self.sim.on("paste", "merchant open c3"))
        self.buyer("c2", q2)
        self.assertTrue(self.assistant.wait_log(SCREEN_CHANGED + answer_for(q2)[:45], timeout=60))
        # The merchant's click back comes after the assistant's last keys, never on the same
        # tick, so that the desktop's last-input time shows it as the merchant's.
        self.assertTrue(self.settle())
        self.assertTrue(self.sim.merchant_open("c2"))
        self.buyer("c3", q3)
        sent = self.wait_sent(timeout=90)
        self.assertIsNotNone(sent, "the assistant's own words in the open box held the other buyer back")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c3", answer_for(q3)))
        self.assertNothingMoreSent(1, settle=1)
        self.assertEqual(self.sim.inputs().get("c2"), (answer_for(q2), "assistant"))

    def test_the_assistants_own_words_left_in_the_open_box_hold_nobody_back(self):
        self.own_reply_left_in_the_open_box({})

    def test_without_identity_regions_the_assistants_own_words_left_in_the_open_box_hold_nobody_back(self):
        self.own_reply_left_in_the_open_box({"identity": e2e.NO_IDENTITY_REGIONS})

    # ---- a click that changed nothing -----------------------------------------------------------

    def popup_gone_as_it_is_clicked(self, identity):
        """The open conversation shows only a seller line; another buyer's popup closes right as
        the assistant clicks it, so the click opens nothing. The popup's words are not answered
        in the conversation left open: the buyer gets one answer, in their own conversation, and
        the cloud sees one visitor."""
        q2 = "这个锅能用电磁炉吗"
        self.start_answering([q2], sim_commands=["clear c1", "seller c1 亲，欢迎光临本店，有问题随时问我哦"], **identity)
        self.assertTrue(self.sim.on("popup_click", "popup hide", when="before"))
        self.buyer("c2", q2)
        sent = self.wait_sent(timeout=90)
        self.assertIsNotNone(sent, "the buyer was never answered")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", answer_for(q2)))
        self.assertNothingMoreSent(1, settle=1)
        self.assertTrue(self.sim.events("click"), "the popup was never clicked")
        posts = self.posts()
        self.assertEqual([p["content"] for p in posts], [q2], "posted once")
        self.assertEqual(len({p["visitor_id"] for p in posts}), 1, "one cloud visitor")

    def test_a_popup_gone_as_it_is_clicked_is_not_answered_in_the_conversation_left_open(self):
        self.popup_gone_as_it_is_clicked({})

    def test_without_identity_regions_a_popup_gone_as_it_is_clicked_is_not_answered_in_the_conversation_left_open(self):
        self.popup_gone_as_it_is_clicked({"identity": e2e.NO_IDENTITY_REGIONS})


if __name__ == "__main__":
    unittest.main()
