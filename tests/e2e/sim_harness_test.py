"""The harness's own hold on the simulator, without the assistant: a command waits for its own
line in the event log, the merchant helpers and "inputs", and an OCR capture hook armed
through the harness acting between a real recognition and its answer."""

import json
import os
import subprocess
import urllib.request

import lmj_e2e as e2e
from e2e_case import Scenario


class SimHarness(Scenario):
    def test_a_command_waits_for_its_own_line(self):
        self.sim.start()
        # A line another writer appended just before (as the OCR service appends its fire
        # lines) is run and logged first; the refused command must still be reported refused.
        with open(self.sim.inbox, "ab") as f:
            f.write(b"after 200 mark late\n")
        self.assertFalse(self.sim.command("open c9"))
        self.assertTrue(self.sim.command("mark mine"))

    def test_the_merchant_helpers_and_inputs(self):
        self.sim.start()
        typed = "还没\n写完\\"
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_type(typed))
        self.assertTrue(self.sim.merchant_open("c3"))
        self.assertEqual(self.sim.inputs(), {"c2": (typed, "merchant")})
        self.assertTrue(self.sim.merchant_open("c2"))
        self.assertTrue(self.sim.merchant_send())
        sent = self.sim.sent()[-1]
        self.assertEqual((sent.get("conv"), sent.get("text"), sent.get("origin"), sent.get("via")),
                         ("c2", typed, "merchant", "merchant"))
        self.assertTrue(self.sim.merchant_type("草稿"))
        self.assertTrue(self.sim.merchant_clear())
        self.assertEqual(self.sim.inputs(), {})
        self.assertTrue(self.sim.on("enter", "mark late", when=250))
        self.assertTrue(self.sim.on("paste", "merchant open c3", when="before"))
        self.assertFalse(self.sim.on("scroll", "mark x"))

    def test_the_merchants_clipboard_slow_typing_send_key_and_lookalikes(self):
        self.sim.start()
        self.assertTrue(self.sim.merchant_copy("复制的话"))
        self.assertEqual(self.sim.clipboard(), "复制的话")
        self.assertTrue(self.sim.merchant_click_input())
        self.assertTrue(self.sim.merchant_paste())
        self.assertTrue(self.sim.merchant_type("，再说", ms=50, wait=True))
        self.assertEqual(self.sim.inputs(), {"c1": ("复制的话，再说", "merchant")})
        self.assertTrue(self.sim.send_key("ctrl_enter"))
        self.assertTrue(self.sim.merchant_send())
        sent = self.sim.sent()[-1]
        self.assertEqual((sent.get("text"), sent.get("via"), sent.get("origin")), ("复制的话，再说", "merchant", "merchant"))
        self.assertTrue(self.sim.lookalike("c5", "c2"))
        self.assertEqual(self.sim.events("lookalike")[-1].get("nick"), "t***8")
        self.assertTrue(self.sim.prompt_show("c1"))
        self.assertEqual(self.sim.events("prompt_shown")[-1].get("by"), "command")

    def test_a_popup_capture_hook_acts_before_the_read_is_answered(self):
        self.sim.start()
        self.assertTrue(self.sim.command("buyer c2 这个有白色的吗"))
        self.sim.on_popup_capture("buyer c4 尺寸多大")
        self.sim.on_pending_capture("mark the pending hook is dropped", contains=["白色"])
        # The popup's top 80 px at the assistant's enlargement of 2, as BGRA.
        shot = subprocess.run(["import", "-window", "root", "-crop", "320x80+1580+890", "+repage", "png:-"],
                              check=True, stdout=subprocess.PIPE).stdout
        picture = subprocess.run(["convert", "png:-", "-scale", "200%", "-depth", "8", "bgra:-"], input=shot,
                                 check=True, stdout=subprocess.PIPE).stdout
        self.assertEqual(len(picture), 640 * 160 * 4)
        before = len(self.sim.events())
        url = "http://127.0.0.1:%s/recognize?w=640&h=160" % os.environ.get("LMJ_OCR_PORT", "47613")
        request = urllib.request.Request(url, data=picture, method="POST",
                                         headers={"Content-Type": "application/octet-stream"})
        with urllib.request.urlopen(request, timeout=30) as r:
            answer = r.read().decode("utf-8")
        after = self.sim.events()[before:]  # at once: the hook waited for the simulator
        self.assertIn("白色", answer)
        self.assertIn(("trigger", "capture_popup"), [(e.name, e.get("event")) for e in after])
        self.assertIn(("popup_shown", "c4"), [(e.name, e.get("conv")) for e in after])
        state = e2e.OcrHooks().state(self.sim)
        self.assertEqual([(h["name"], h["acted"]) for h in state["fired"]], [("capture_popup", True)],
                         json.dumps(state, ensure_ascii=False))
        self.assertEqual([h["name"] for h in state["armed"]], ["capture_pending"])
        self.sim.drop_hooks()
        self.assertEqual(e2e.OcrHooks().state(self.sim), {"armed": [], "fired": []})
