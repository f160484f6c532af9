"""The engine's background work end to end: the "待回复" list, the knowledge cache kept in step
with the cloud, human agents' replies relayed to the right buyer, the logged-out dialog and the
workbench going away and coming back."""

import unittest

import lmj_e2e as e2e
from e2e_case import Scenario

NO_IDENTITY_REGIONS = e2e.NO_IDENTITY_REGIONS
TAKEOVER_DRAFT = "已生成草稿待人工确认（耀林云提示该会话已转人工接待）"


class Background(Scenario):
    def test_a_pending_row_is_opened_and_answered_and_a_cooling_row_is_not_reopened(self):
        self.fake.channel(self.app, default_reply="亲，今天下单明天发")
        # Signs by hand: only the pending list shows the messages.
        self.start(sim_commands=["set auto_signs off"],
                   notify={"pending_seconds": 2, "pending_dedupe_seconds": 120, "detect": "window"})
        self.buyer("c3", "能开发票吗")
        self.buyer("c2", "几天能到")
        self.assertTrue(self.sim.command("pending add c3 能开发票吗"))
        # The first pending scan comes 20 s after the start at the earliest.
        opened = self.sim.wait_event("opened", lambda e: e.get("trigger") == "row", timeout=60)
        self.assertIsNotNone(opened)
        self.assertEqual(opened.get("conv"), "c3")
        self.assertTrue(self.assistant.wait_log("买家提到「发票」", timeout=30))
        # The workbench keeps the unanswered row on top; the other buyer's row comes below it.
        self.assertTrue(self.sim.command("pending add c3 能开发票吗"))
        self.assertTrue(self.sim.command("pending add c2 几天能到"))
        sent = self.wait_sent(timeout=60)
        self.assertIsNotNone(sent, "the second row was not answered")
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，今天下单明天发"))
        # The c3 message ended as a draft: its row is cooling, and the engine's next look at the
        # list leaves it alone.
        self.assertTrue(self.assistant.wait_log("待回复队列：1 条都在冷却中，本轮跳过", timeout=30))
        rows = [e.get("conv") for e in self.sim.events("opened") if e.get("trigger") == "row"]
        self.assertEqual(rows, ["c3", "c2"])
        self.assertNothingMoreSent(1, settle=0)

    def test_the_knowledge_cache_follows_the_cloud(self):
        items = [{"id": i, "question": q, "answer": a, "active": active} for i, (q, a, active) in enumerate([
            ("有赠品吗", "亲，暂时没有赠品哦", False),
            ("能用电磁炉吗", "亲，电磁炉和燃气灶都能用", True),
            ("怎么清洗", "亲，温水加中性洗洁精即可", True),
        ], start=1)]
        self.fake.knowledge(self.app, items, total=3)
        self.fake.channel(self.app, default_reply="云端通用回答")
        self.start(kb={"sync_on_start": True, "page_size": 2})
        self.assertTrue(self.assistant.wait_log("知识库定时同步完成：本地 2 条 / 云端 3 条", timeout=30))
        self.buyer("c2", "怎么清洗")
        sent = self.wait_sent()
        self.assertIsNotNone(sent)
        self.assertEqual(sent.get("text"), "亲，温水加中性洗洁精即可", "the entry after the inactive one")

        # Deleted in the cloud: after the next download it no longer answers.
        self.fake.knowledge(self.app, items[1:2], total=1)
        self.assistant.stop()
        self.assistant = e2e.Assistant(self.folder, e2e.fast_config(e2e.FAKE_PORT, self.app, "e2e-secret",
                                                                   kb={"sync_on_start": True}))
        self.assistant.start()
        self.assertTrue(self.assistant.wait_log("知识库定时同步完成：本地 1 条 / 云端 1 条", timeout=60))
        self.assertTrue(self.assistant.wait_log("通知模式基线", timeout=60))
        self.assertTrue(self.sim.command("open c1"))
        self.buyer("c2", "请问怎么清洗呢")
        sent = self.wait_sent(after=1)
        self.assertIsNotNone(sent)
        self.assertEqual(sent.get("text"), "云端通用回答")

    def test_an_agent_reply_after_the_takeover_reaches_that_buyer(self):
        self.fake.channel(self.app, default_reply="")
        self.start()
        self.buyer("c2", "我想找人工客服")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        sid = self.session_of("我想找人工客服")
        self.fake.session_message(sid, "您好，我是人工客服小林，请问有什么可以帮您")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "您好，我是人工客服小林，请问有什么可以帮您"))
        self.assertTrue(self.assistant.wait_log("坐席回复已转发给买家"))
        self.assertNothingMoreSent(1)

    def test_a_relayed_agent_reply_is_never_relayed_again_also_after_400_more_messages(self):
        self.fake.channel(self.app, default_reply="")
        self.start()
        self.buyer("c3", "转人工，我要改地址")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        sid = self.session_of("转人工，我要改地址")
        self.fake.session_message(sid, "好的亲，地址已经帮您改好了")
        self.assertIsNotNone(self.wait_sent(timeout=40))
        self.assertTrue(self.assistant.wait_log("坐席回复已转发给买家"))
        # Another buyer's session comes with a long history: 420 agent messages, all newer than
        # the relayed reply, all there at that session's first listing (taken as seen, not
        # relayed). The first reply stays listed in its own session: it is never relayed again.
        self.fake.channel(self.app, default_reply="",
                          history=[{"sender": "agent", "content": "历史坐席消息%d" % i} for i in range(420)])
        self.buyer("c2", "转人工，我要改电话")
        self.assertTrue(self.assistant.wait_log(TAKEOVER_DRAFT, timeout=40, count=2))
        sid = self.session_of("转人工，我要改电话")
        self.assertTrue(self.wait_agent_polls(sid, 3), "the listener did not follow the session")
        self.assertTrue(self.settle())
        log = self.assistant.log()
        self.assertEqual(log.count("收到耀林云坐席回复"), 1, "only the first reply was ever taken")
        self.assertEqual(log.count("坐席回复已转发给买家"), 1)
        drafts = [l for l in self.assistant.log_lines() if l.startswith("已生成草稿待人工确认")]
        self.assertEqual([d for d in drafts if "地址已经帮您改好了" in d or "历史坐席消息" in d], [])
        sent = self.sim.sent()
        self.assertEqual([(e.get("conv"), e.get("text")) for e in sent], [("c3", "好的亲，地址已经帮您改好了")])

    def test_agent_messages_already_in_a_reused_session_are_not_relayed_whatever_its_clock(self):
        # The platform writes China time without a zone (eight hours ahead of UTC when read as
        # UTC), and the visitor's session still holds an agent's answer of an hour ago.
        self.fake.control("clock", {"app_id": self.app, "utc_offset_sec": 28800, "zone": False})
        self.fake.channel(self.app, default_reply="",
                          history=[{"sender": "agent", "content": "上次的地址已经改好了", "age_sec": 3600}])
        self.start()
        self.buyer("c2", "转人工，地址还要再改")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        sid = self.session_of("转人工，地址还要再改")
        # The listener has listed the session (its history taken as seen) before the agent writes.
        self.assertTrue(self.wait_agent_polls(sid, 2), "the listener did not follow the session")
        self.fake.session_message(sid, "好的，新地址也改好了")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "好的，新地址也改好了"))
        self.assertNothingMoreSent(1)
        # Neither relayed nor drafted: taken as the session's history, and said so.
        history = [l for l in self.assistant.log_lines() if "上次的地址已经改好了" in l]
        self.assertEqual(len(history), 1, history)
        self.assertIn("按会话历史处理，不转发", history[0])

    def test_an_agent_reply_while_another_buyer_is_open_becomes_a_draft(self):
        self.fake.channel(self.app, default_reply="")
        self.start()
        self.buyer("c2", "我要找人工")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        sid = self.session_of("我要找人工")
        self.assertTrue(self.sim.command("open c3"))
        self.fake.session_message(sid, "亲，这边帮您登记了")
        self.assertTrue(self.assistant.wait_log("坐席回复不能发过去", timeout=40))
        self.assertTrue(self.assistant.wait_log("已生成草稿待人工确认（工作台当前是别的店铺/别的买家"))
        self.assertNothingMoreSent(0)

    def test_two_buyers_switched_inside_the_grouping_window_never_get_each_others_agent_replies(self):
        # Without identity regions nothing but the conversation epoch tells the relay that the
        # buyer changed: the second buyer's short line is shared with no session, so only the
        # epoch's move stops the first buyer's reply from going to the second on trust.
        self.fake.channel(self.app, default_reply="")
        self.start(sim_commands=["conv c5 赵*** 棠溪家居生活专营店"], yorin={"visitor_group_sec": 300},
                   identity=NO_IDENTITY_REGIONS)
        self.buyer("c2", "人工客服请回复我")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        self.buyer("c5", "要人工")
        self.assertTrue(self.assistant.wait_log(TAKEOVER_DRAFT, count=2))
        sid_a = self.session_of("人工客服请回复我")
        sid_b = self.session_of("要人工")
        self.assertNotEqual(sid_a, sid_b, "two buyers, two sessions")
        # c5 is open: the reply for c2's buyer must not land there; the one for c5's buyer does.
        self.fake.session_message(sid_a, "给第一位买家的回复")
        self.assertTrue(self.assistant.wait_log("已生成草稿待人工确认（当前会话已切换/无法确认买家", timeout=60))
        self.fake.session_message(sid_b, "给第二位买家的回复")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c5", "给第二位买家的回复"))
        self.assertNothingMoreSent(1)

    def test_an_agent_reply_with_only_a_short_common_prefix_on_screen_becomes_a_draft(self):
        # Without identity regions. The first agent reply went to c2's buyer; then c3's buyer
        # wrote and c3 stays open, with an old seller line that begins like that reply ("好的亲").
        # Those three units say nothing about the buyer: the next reply for c2's buyer is a draft.
        self.fake.channel(self.app, default_reply="亲，收到", replies={"人工": ""})
        self.start(sim_commands=["seller c3 好的亲，已经给您登记了"], identity=NO_IDENTITY_REGIONS)
        self.buyer("c2", "我想找人工客服帮忙")
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待"))
        sid = self.session_of("我想找人工客服帮忙")
        self.fake.session_message(sid, "好的亲，马上为您处理")
        first = self.wait_sent(timeout=40)
        self.assertIsNotNone(first)
        self.assertEqual((first.get("conv"), first.get("text")), ("c2", "好的亲，马上为您处理"))
        self.buyer("c3", "这个怎么安装呢")
        second = self.wait_sent(timeout=40, after=1)
        self.assertIsNotNone(second)
        self.assertEqual((second.get("conv"), second.get("text")), ("c3", "亲，收到"))
        self.fake.session_message(sid, "请问还有别的问题吗")
        self.assertTrue(self.assistant.wait_log("已生成草稿待人工确认（当前会话已切换/无法确认买家", timeout=40))
        self.assertNothingMoreSent(2)

    def test_a_pending_row_with_another_buyers_handled_words_is_opened_and_answered(self):
        # c2's "转人工" ended with a person (a draft). c3 then writes the same words and only the
        # pending list shows it: that row is c3's own message, opened and answered.
        self.fake.channel(self.app, default_reply="")
        self.start(sim_commands=["set auto_signs off"],
                   notify={"pending_seconds": 2, "detect": "window"})
        self.buyer("c2", "转人工")
        self.assertTrue(self.sim.command("popup c2"))
        self.assertTrue(self.assistant.wait_log("耀林云提示该会话已转人工接待", timeout=40))
        self.fake.channel(self.app, default_reply="亲，马上为您转接人工客服")
        self.buyer("c3", "转人工")
        self.assertTrue(self.sim.command("pending add c3 转人工"))
        opened = self.sim.wait_event("opened", lambda e: e.get("trigger") == "row", timeout=60)
        self.assertIsNotNone(opened, "the row was never opened")
        self.assertEqual(opened.get("conv"), "c3")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c3", "亲，马上为您转接人工客服"))
        self.assertNothingMoreSent(1)

    def test_the_logged_out_dialog_is_clicked_while_replies_wait(self):
        self.fake.channel(self.app, default_reply="亲，在的")
        self.start(relogin={"guard_interval_sec": 1})
        # The dialog is up when the buyer writes: the engine leaves the popup alone until the
        # watch has clicked "立即重连" and the dialog is gone.
        self.assertTrue(self.sim.command("relogin show"))
        self.buyer("c2", "在不在")
        click = self.sim.wait_event("relogin_click", timeout=30)
        self.assertIsNotNone(click, "the watch did not click the reconnect button")
        self.assertEqual(click.get("target"), "button")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual((sent.get("conv"), sent.get("text")), ("c2", "亲，在的"))
        names = [e.name for e in self.sim.events() if e.name in ("relogin_hidden", "opened", "sent")
                 and e.get("trigger") != "start"]
        self.assertEqual(names[:3], ["relogin_hidden", "opened", "sent"], "nothing before the dialog was gone")

    def test_the_engine_stops_when_the_workbench_exits_and_starts_when_it_returns(self):
        self.start(workbench={"exit_grace_sec": 3})
        self.sim.quit()
        self.assertTrue(self.assistant.wait_log("自动停止引擎", timeout=30))
        self.assertTrue(self.assistant.wait_log("引擎已停止", timeout=30))
        self.sim.start(append=True)
        self.assertTrue(self.assistant.wait_log("工作台已恢复，自动重新启动引擎", timeout=30))
        self.assertTrue(self.assistant.wait_log("引擎启动", timeout=30, count=2))
        self.fake.channel(self.app, default_reply="亲，回来了")
        self.assertTrue(self.assistant.wait_log("通知模式基线", timeout=60, count=2))
        self.buyer("c2", "还在吗")
        sent = self.wait_sent(timeout=40)
        self.assertIsNotNone(sent)
        self.assertEqual(sent.run, 2)

    def test_without_auto_start_the_returning_workbench_does_not_start_the_engine(self):
        self.start(workbench={"exit_grace_sec": 3}, auto_start_on_launch=False)
        self.sim.quit()
        self.assertTrue(self.assistant.wait_log("检测到鹿鸣集工作台已退出", timeout=30))
        self.sim.start(append=True)
        self.assertTrue(self.assistant.wait_log("工作台已重新出现，解除「工作台退出」停止状态", timeout=30))
        # The watch decides on a restart right after it says so (and logs the restart at once,
        # the engine thread having ended long before); its window shows the status it set in
        # between at the next refresh.
        self.assertTrue(e2e.wait_until(lambda: "工作台已恢复" in self.assistant.status(), 20))
        self.assertNotIn("自动重新启动引擎", self.assistant.log())
        self.assertNotIn("引擎启动", self.assistant.log())


if __name__ == "__main__":
    unittest.main()
