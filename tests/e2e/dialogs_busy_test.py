"""Windows and dialogs of the workbench at the worst moment while buyers write: the logged-out
dialog, the service-attitude prompt, notice windows and the popup changing, the workbench
minimised or moved while a reply is typed. No reply goes into a dialog or another buyer's
conversation, nothing a dialog stopped counts as sent, and every buyer's message ends once."""

import difflib
import json
import unittest

import lmj_e2e as e2e
from e2e_case import Scenario, answer_for

DRAFT = "已生成草稿待人工确认"


class DialogsBusy(Scenario):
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

    # ---- helpers shared by the scenarios below -------------------------------------------------

    def assertEachAnsweredOnceInItsOwn(self, asked):
        """asked: conv -> question. Each conversation got exactly its own answer once, typed by
        the assistant, and nothing else was sent anywhere."""
        self.assertEqual(sorted(self.sends()), sorted((c, answer_for(q)) for c, q in asked.items()))
        self.assertTrue(all(e.get("origin") == "assistant" and e.get("via") == "enter" for e in self.sim.sent()),
                        [(e.get("conv"), e.get("origin"), e.get("via")) for e in self.sim.sent()])

    def wait_answers(self, convs, timeout=90):
        done = lambda: set(convs) <= {e.get("conv") for e in self.sim.sent()}
        self.assertTrue(e2e.wait_until(done, timeout, 0.5), "not every buyer was answered: %r" % self.sends())

    def posts(self):
        return [json.loads(p["body"])["content"] for p in self.fake.requests(self.app, "channel")]

    # ---- the logged-out dialog -----------------------------------------------------------------

    def test_the_logged_out_dialog_over_the_chat_as_it_opens_is_never_taken_for_the_buyers_words(self):
        # Longer than the popup shows: the cut preview cannot stand in for the chat line, so
        # only the chat read tells what the buyer wrote.
        q2 = "你好，我想问一下这个锅的锅底是不是复合底的，能不能直接放在电磁炉上面用呢？"
        q3 = "今天下单几天能到"
        self.fake.channel(self.app, default_reply="亲，锅底是复合底，电磁炉可以用", replies={q3: answer_for(q3)})
        self.start(guard={"cooldown_seconds": 1}, relogin={"guard_interval_sec": 1})
        # The dialog comes up as the click opens the buyer's conversation; the watch closes it.
        self.assertTrue(self.sim.on("popup_click", "relogin show"))
        self.buyer("c2", q2)
        first = self.wait_sent(timeout=40)
        self.assertIsNotNone(first, "the buyer under the dialog got nothing")
        self.assertEqual((first.get("conv"), first.get("text")), ("c2", "亲，锅底是复合底，电磁炉可以用"))
        hidden = self.sim.events("relogin_hidden")
        self.assertTrue(hidden and hidden[0].seq < first.seq, "typed while the dialog was up")
        # The others are still answered.
        self.buyer("c3", q3)
        second = self.wait_sent(timeout=40, after=1)
        self.assertIsNotNone(second)
        self.assertEqual((second.get("conv"), second.get("text")), ("c3", answer_for(q3)))
        self.assertNothingMoreSent(2)
        posts = self.posts()
        self.assertEqual(len(posts), 2, posts)
        self.assertEqual([p for p in posts if "重连" in p or "失效" in p or "客服账号" in p], [],
                         "the dialog's words went to the cloud as a buyer's")
        self.assertGreater(difflib.SequenceMatcher(None, posts[0], q2).ratio(), 0.9, posts[0])

    def test_a_logged_out_dialog_that_stays_up_holds_a_burst_until_it_is_gone(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到", "c4": "尺寸是多大的"}
        self.start_answering(list(asked.values()), relogin={"guard_interval_sec": 1},
                             notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # Right after the click into c2's box the dialog comes and stays (its button does not
        # close it); two more buyers write in the same moment.
        self.assertTrue(self.sim.on("input_click", "relogin sticky"))
        self.buyer("c2", asked["c2"])
        self.assertIsNotNone(self.sim.wait_event("relogin_shown", timeout=40))
        self.burst(["buyer c3 " + asked["c3"], "buyer c4 " + asked["c4"]])
        self.assertTrue(self.assistant.wait_log("账号掉线：", timeout=20))
        self.assertTrue(self.settle())
        # The dialog covers the chat: the send under way cannot see its conversation any more
        # and types nothing more; its reply is a draft. While the dialog is up nothing is
        # opened, clicked or typed but the dialog's button.
        self.assertIsNone(self.wait_sent(timeout=1))
        self.assertIn(("发送前画面变化，防发错店", answer_for(asked["c2"])), Scenario.drafts(self))
        clicked = self.sim.events("relogin_shown")[0].seq
        acted = [e for e in self.sim.events() if e.seq > clicked and e.name in ("opened", "paste", "select_all", "click")]
        self.assertEqual(acted, [])
        self.assertTrue(self.sim.command("relogin hide"))
        others = {c: q for c, q in asked.items() if c != "c2"}
        self.wait_answers(others)
        self.assertNothingMoreSent(2)
        self.assertEachAnsweredOnceInItsOwn(others)

    # ---- the popup, notices and other windows ----------------------------------------------------

    def test_a_popup_hidden_as_it_is_clicked_leaves_its_buyer_to_the_list_and_answered_once(self):
        asked = {"c2": "这个锅能用电磁炉吗"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # The popup goes away as the click lands: the click opens nothing.
        self.assertTrue(self.sim.on("popup_click", "popup hide", when="before"))
        self.buyer("c2", asked["c2"])
        self.assertIsNotNone(self.sim.wait_event("click", lambda e: e.get("target") == "gone", timeout=40))
        self.wait_answers(asked, timeout=60)
        self.assertEqual([e.get("trigger") for e in self.sim.events("opened") if e.get("conv") == "c2"], ["row"])
        self.assertNothingMoreSent(1)
        self.assertEachAnsweredOnceInItsOwn(asked)

    def test_a_window_laid_over_the_popup_between_its_read_and_the_click_opens_no_other_buyer(self):
        asked = {"c2": "这个锅能用电磁炉吗"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        self.sim.on_popup_capture("window cover SimCover 1560 870 360 200 遮挡")
        self.buyer("c2", asked["c2"])
        self.wait_answers(asked)
        self.assertTrue(self.sim.command("close cover"))
        self.assertNothingMoreSent(1)
        self.assertEachAnsweredOnceInItsOwn(asked)

    def test_a_window_laid_over_the_input_box_gets_nothing_typed_and_the_next_buyer_is_answered(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # A window of the workbench comes over the input box as the buyer's conversation opens.
        self.assertTrue(self.sim.on("popup_click", "window cover SimCover 560 930 800 110 遮挡"))
        self.buyer("c2", asked["c2"])
        self.assertTrue(self.assistant.wait_log(DRAFT, timeout=40))
        self.assertEqual(self.sim.events("paste"), [], "nothing pasted while the box was covered")
        self.assertEqual(self.sim.sent(), [])
        self.assertTrue(self.sim.command("close cover"))
        self.buyer("c3", asked["c3"])
        self.wait_answers(["c3"])
        self.assertNothingMoreSent(1)
        self.assertEqual(self.sends(), [("c3", answer_for(asked["c3"]))])
        self.assertEqual(len(self.drafts()), 1, self.drafts())

    def test_a_notice_window_coming_up_between_the_paste_and_the_send_key_changes_nothing(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        self.assertTrue(self.sim.on("paste", "notice n1 c3 您有新的消息"))
        self.buyer("c2", asked["c2"])
        self.wait_answers(["c2"])
        self.buyer("c3", asked["c3"])
        self.wait_answers(asked)
        self.assertNothingMoreSent(2)
        self.assertEachAnsweredOnceInItsOwn(asked)

    # ---- the workbench minimised, moved, slow to switch ------------------------------------------

    def workbench_changes_mid_send(self, event, change, back):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        self.assertTrue(self.sim.on(event, change))
        self.buyer("c2", asked["c2"])
        self.assertTrue(self.assistant.wait_log(DRAFT + "（发送前画面变化，防发错店）：" + answer_for(asked["c2"])[:30],
                                                timeout=40))
        self.assertEqual(self.sim.sent(), [], "nothing sent while the workbench was away")
        self.assertTrue(self.sim.command(back))
        self.buyer("c3", asked["c3"])
        self.wait_answers(["c3"])
        self.assertNothingMoreSent(1)
        self.assertEqual(self.sends(), [("c3", answer_for(asked["c3"]))])
        self.assertNotIn("已自动发送：" + answer_for(asked["c2"])[:20], self.assistant.log())

    def test_the_workbench_minimised_between_the_paste_and_the_send_key_sends_nothing(self):
        self.workbench_changes_mid_send("paste", "minimize main", "restore main")
        # The reply left in c2's box is the assistant's own and stays unsent.
        self.assertEqual(self.sim.inputs().get("c2"), (answer_for("这个锅能用电磁炉吗"), "assistant"))

    def test_the_workbench_moved_after_the_click_into_the_box_gets_nothing_pasted(self):
        self.workbench_changes_mid_send("input_click", "move main 0 0 1600 900", "move main 0 0 1920 1080")
        self.assertEqual([e.get("conv") for e in self.sim.events("paste")], ["c3"])

    def test_a_burst_with_slow_two_step_switches_and_newest_rows_first_is_answered_each_in_its_own(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到", "c4": "尺寸是多大的"}
        self.start_answering(list(asked.values()), sim_commands=["set switch_delay 900", "set switch_two_step on",
                                                                 "set pending_order newest_first"],
                             notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        self.burst(["buyer %s %s" % (c, q) for c, q in asked.items()])
        self.wait_answers(asked)
        self.assertNothingMoreSent(3)
        self.assertEachAnsweredOnceInItsOwn(asked)

    def test_the_workbench_minimised_as_the_click_opens_the_buyer_is_read_once_it_is_back(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # The merchant minimises the workbench right as the assistant's click opens the buyer's
        # conversation: its popup and its row are gone with the click.
        self.assertTrue(self.sim.on("popup_click", "minimize main"))
        self.buyer("c2", asked["c2"])
        self.assertTrue(self.assistant.wait_log("工作台被最小化或不可见，等它恢复后再读取", timeout=40))
        self.assertTrue(self.sim.command("restore main"))
        self.wait_answers(["c2"], timeout=40)
        self.buyer("c3", asked["c3"])
        self.wait_answers(asked)
        self.assertNothingMoreSent(2)
        self.assertEachAnsweredOnceInItsOwn(asked)

    def test_a_logged_out_dialog_coming_back_again_and_again_over_a_burst_leaves_each_answered_once(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到", "c4": "尺寸是多大的"}
        self.start_answering(list(asked.values()), relogin={"guard_interval_sec": 1, "min_interval_sec": 1},
                             notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        # The dialog comes as the first buyer's conversation opens, and comes back 2.5 s after
        # each click on its button; two more buyers write meanwhile.
        self.assertTrue(self.sim.on("popup_click", "relogin reappear 2500"))
        self.buyer("c2", asked["c2"])
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.events("relogin_click")) >= 1, 30))
        self.burst(["buyer c3 " + asked["c3"], "buyer c4 " + asked["c4"]])
        self.assertTrue(e2e.wait_until(lambda: len(self.sim.events("relogin_shown")) >= 4, 60))
        self.assertTrue(self.sim.command("relogin hide"))
        # A reply is typed only while the chat shows its conversation: one whose send the
        # dialog came back over is a draft instead. Every buyer gets their own answer once or a
        # draft of it, never another buyer's, and the dialog's words never reach the cloud.
        answered_or_drafted = lambda: all(
            c in {e.get("conv") for e in self.sim.sent()} or answer_for(q) in {r for _, r in Scenario.drafts(self)}
            for c, q in asked.items())
        self.assertTrue(e2e.wait_until(answered_or_drafted, 90, 0.5), (self.sends(), Scenario.drafts(self)))
        self.assertTrue(self.settle())
        for conv, text in self.sends():
            self.assertEqual(text, answer_for(asked[conv]), (conv, text))
        self.assertEqual(len(self.sends()), len({c for c, _ in self.sends()}), self.sends())
        for reason, reply in Scenario.drafts(self):
            self.assertEqual(reason, "发送前画面变化，防发错店", reply)
        self.assertEqual([p for p in self.posts() if "重连" in p or "失效" in p], [])

    def test_a_notice_window_beside_a_burst_leaves_each_buyer_answered_once(self):
        asked = {"c2": "这个锅能用电磁炉吗", "c3": "今天下单几天能到"}
        self.start_answering(list(asked.values()), notify={"pending_seconds": 2, "hint_retry_seconds": 5})
        self.burst(["buyer c3 " + asked["c3"], "notice n1 c3 您有1条新消息", "buyer c2 " + asked["c2"]])
        self.wait_answers(asked, timeout=60)
        self.assertNothingMoreSent(2)
        self.assertEachAnsweredOnceInItsOwn(asked)

    def test_a_holding_reply_the_service_prompt_stops_is_no_send_and_the_answer_is_a_draft(self):
        self.fake.channel(self.app, default_reply="亲，这款是纯棉的")
        self.start(guard={"cooldown_seconds": 1}, sim_commands=["prompt on"])
        self.buyer("c2", "这个是什么材质的")
        self.assertIsNotNone(self.wait_sent())
        # The second question gets the same answer, so the holding reply goes instead; the
        # conversation's last seller message is that holding text already.
        self.assertTrue(self.sim.command("open c1"))
        self.assertTrue(self.sim.command("seller c2 好的，马上为您解答，请稍等，亲。"))
        self.buyer("c2", "材质是什么呀")
        self.assertIsNotNone(self.sim.wait_event("prompt_shown", timeout=40))
        self.assertTrue(self.assistant.wait_log(DRAFT + "（原回复重复被抑制，兜底回复也未发出", timeout=20))
        self.assertNotIn("兜底回复已发送", self.assistant.log())
        self.assertNothingMoreSent(1)
        self.assertEqual(self.sends(), [("c2", "亲，这款是纯棉的")])
        self.assertEqual(len(self.drafts()), 1, self.drafts())


if __name__ == "__main__":
    unittest.main()
