"""Every command-line switch of the assistant through the real LmjCsAssistant.exe under Wine.

Two ctest entries keep the wall time small: the offline switches run side by side from one
test (a private folder each), and the live ones run one after another against one simulator
and the cloud fake. Each switch is one subTest that checks the exit code and the report:
byte for byte against tests/data/golden where the report is fixed, by its required lines where
it depends on the live screen.
"""

import concurrent.futures
import json
import os
import re
import shutil
import unittest

import lmj_e2e as e2e

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "golden")


def golden(name):
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read().decode("utf-8")


class Run:
    """One start of a private copy of the assistant with one switch."""

    def __init__(self, name, config=None):
        self.name = name
        self.folder = e2e.run_folder(os.path.join("switches", name))
        self.exe = os.path.join(self.folder, "LmjCsAssistant.exe")
        if os.path.exists(self.exe):
            os.remove(self.exe)
        try:
            os.link(e2e.ASSISTANT_EXE, self.exe)
        except OSError:
            shutil.copyfile(e2e.ASSISTANT_EXE, self.exe)
        self.logs = os.path.join(self.folder, "logs")
        shutil.rmtree(self.logs, ignore_errors=True)
        # A temporary folder of the run's own: the update drills work under it.
        self.temp = os.path.join(self.folder, "tmp")
        shutil.rmtree(self.temp, ignore_errors=True)
        os.makedirs(self.temp)
        for stale in ("config.json", "local_kb.json"):
            path = os.path.join(self.folder, stale)
            if os.path.exists(path):
                os.remove(path)
        if config is not None:
            with open(os.path.join(self.folder, "config.json"), "w", encoding="utf-8") as f:
                json.dump(config, f, ensure_ascii=False)
        self.code = None

    def start(self, *switches, timeout=180):
        saved = {k: os.environ.get(k) for k in ("TEMP", "TMP")}
        os.environ["TEMP"] = os.environ["TMP"] = e2e.wine_path(self.temp)
        try:
            self.code = e2e.wine_run([self.exe] + list(switches), timeout=timeout)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        return self

    def report(self, name):
        path = os.path.join(self.logs, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        if data.startswith(b"\xef\xbb\xbf"):
            return "(byte-order mark) " + data.decode("utf-8", "replace")
        return data.decode("utf-8", "replace")

    def log(self):
        path = os.path.join(self.logs, "native.log")
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def portable(self, text):
        """The report with this run's folders replaced by the names the golden files use."""
        text = text.replace(e2e.wine_path(self.folder), "{程序目录}")
        text = re.sub(r"耗时 \d+\.\d{2}s", "耗时 #.##s", text)
        return re.sub(r"(?m)^临时目录=.*$", "临时目录={临时目录}", text)


# ---- the offline switches: fixed reports ----------------------------------------------------

# switch, report file, expected exit code, golden file (None: required lines below), config
OFFLINE = [
    ("--timing-selftest", "timing_test.txt", 0, "timing_test.txt", None),
    ("--ocr-fix-selftest", "ocr_fix_test.txt", 0, "ocr_fix_test.txt", None),
    ("--ocr-garble-selftest", "ocr_garble_test.txt", 0, "ocr_garble_test.txt", None),
    ("--openapi-selftest", "openapi_test.txt", 0, "openapi_test.txt", None),
    ("--guard-selftest", "guard_test.txt", 0, "guard_test.txt", None),
    ("--yorin-reconnect-selftest", "yorin_reconnect_test.txt", 0, "yorin_reconnect_test.txt", None),
    ("--relogin-selftest", "relogin_test.txt", 0, "relogin_test.txt", None),
    ("--service-prompt-selftest", "service_prompt_test.txt", 0, "service_prompt_test.txt", None),
    ("--update-selftest", "update_test.txt", 0, "update_test.txt", None),
    ("--update-apply-selftest", "update_apply_test.txt", 0, "update_apply_test.txt", None),
    ("--update-check", "update_check.txt", 0, "update_check.txt", {}),
    # Without cloud credentials the agent-relay report is fixed: its 39 offline cases pass and
    # the missing settings are reported as the one failure.
    ("--yorin-agent-selftest", "yorin_agent_test.txt", 7, "yorin_agent_test.txt", {"yorin": {"app_id": ""}}),
    # Wine refuses the kernel power request (PowerCreateRequest gives error 120): cases 6 and 7
    # fail there, and the runner says so; on Windows all eight pass.
    ("--awake-selftest", "awake_test.txt", 9, "awake_test_wine.txt", None),
]


# The dumps with no workbench on screen: a one-line answer and exit code 0 (switch, report,
# whole report or, for the relogin dump, its first lines).
NO_WORKBENCH = [
    ("--chat-dump", "chat_dump.txt", "未找到工作台窗口\n"),
    ("--pending-dump", "pending_dump.txt", "未找到工作台窗口\n"),
    ("--identity-dump", "identity_dump.txt", "未找到工作台窗口\n"),
    ("--service-prompt-dump", "service_prompt_dump.txt",
     "==== 服务态度提醒浮层诊断（只读，不点击）====\n工作台窗口不可用\n"),
    ("--relogin-dump", "relogin_dump.txt",
     "窗口类名=ChatLoginInOtherPlaceWnd\n当前未检测到登录失效弹窗（账号正常，或弹窗已消失）\n\n==== 掉线自动重连 逻辑自检 ====\n"),
]
NO_WORKBENCH_CONFIG = {"window_title": "没有这个工作台", "llm_verify": {"enabled": False}}


class Switches(unittest.TestCase):
    maxDiff = None

    def check_golden(self, run, report_file, code, golden_file):
        report = run.report(report_file)
        self.assertIsNotNone(report, "%s wrote no %s\n%s" % (run.name, report_file, run.log()))
        self.assertEqual(run.portable(report), golden(golden_file))
        self.assertEqual(run.code, code, report)

    def test_offline_switches(self):
        def one(row):
            switch, report_file, code, golden_file, config = row
            return row, Run(switch.strip("-"), config).start(switch)

        def missing(row):
            switch, report_file, text = row
            return row, Run(switch.strip("-") + "_none", NO_WORKBENCH_CONFIG).start(switch)

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(one, OFFLINE))
            empty_screen = list(pool.map(missing, NO_WORKBENCH))
        for (switch, report_file, code, golden_file, _), run in results:
            with self.subTest(switch=switch):
                self.check_golden(run, report_file, code, golden_file)
        for (switch, report_file, text), run in empty_screen:
            with self.subTest(switch=switch + " without a workbench"):
                report = run.report(report_file)
                self.assertIsNotNone(report, run.log())
                if switch == "--relogin-dump":
                    self.assertTrue(report.startswith(text), report)
                    self.assertTrue(report.endswith("\n---- 合计 24/24 ----\n"), report)
                else:
                    self.assertEqual(report, text)
                self.assertEqual(run.code, 0, report)
        # Switches match in any case, and the first in the dispatch order wins.
        with self.subTest(switch="--GUARD-SELFTEST --timing-selftest"):
            run = Run("guard_upper").start("--GUARD-SELFTEST", "--timing-selftest")
            self.check_golden(run, "guard_test.txt", 0, "guard_test.txt")
            self.assertIsNone(run.report("timing_test.txt"))

    # ---- the live switches: one simulator, the cloud fake, the OCR stand-in -----------------

    def assertLines(self, run, report_file, code, lines, absent=()):
        report = run.report(report_file)
        self.assertIsNotNone(report, "%s wrote no %s\n%s" % (run.name, report_file, run.log()))
        for line in lines:
            if hasattr(line, "search"):
                self.assertRegex(report, line)
            else:
                self.assertIn(line, report)
        for line in absent:
            self.assertNotIn(line, report)
        self.assertFalse(report.startswith("(byte-order mark)"), report)
        self.assertNotIn("\r", report)
        self.assertEqual(run.code, code, report)
        return report

    def test_live_switches(self):
        folder = e2e.run_folder("switches_sim")
        sim = e2e.Sim(folder)
        sim.start()
        try:
            self.live_switches(sim)
        finally:
            sim.quit()

    def live_switches(self, sim):
        fake = e2e.Fake()
        app = e2e.unique("switches")
        fake.add_app(app, "sw-secret")
        fake.channel(app, default_reply="亲，袖口是纯棉的")
        cloud = {"base_url": "http://127.0.0.1:%d" % e2e.FAKE_PORT, "app_id": app, "app_secret": "sw-secret",
                 "channel_id": "ch1", "sign_mode": "v2"}
        plain = {"llm_verify": {"enabled": False}, "kb": {"sync_on_start": False}}

        with self.subTest(switch="--ocr-selftest"):
            run = Run("ocr").start("--ocr-selftest")
            report = self.assertLines(run, "ocr_test.txt", 0, [
                "[OK] OCR 引擎初始化成功\n语种=", "\n[OK] 截到 900x420\n", re.compile(r"\n\[OK\] 识别到 [1-9]\d* 行\n"),
                "\n---- 识别结果 ----\n", re.compile(r"\nx=[ \d]{4} y=[ \d]{4}  \S")])
            self.assertIn("OCR 自检结束 rc=0，详见 logs\\ocr_test.txt", run.log())
            self.assertTrue(os.path.exists(os.path.join(run.logs, "ocr_test.bmp")), report)

        with self.subTest(switch="--capture-selftest"):
            run = Run("capture").start("--capture-selftest")
            self.check_golden(run, "capture_test.txt", 0, "capture_test.txt")

        with self.subTest(switch="--probe-selftest"):
            run = Run("probe", plain).start("--probe-selftest")
            self.assertLines(run, "probe_test.txt", 0, [
                "本程序管理员=是\n输入注入=可用\n权限=✓ ", "\n工作台窗口=已找到\n回复来源=耀林云智能客服（云端知识库）\n"
                "---- 弹窗捕获 ----\n检测区 (1152,669) 768x410｜截图已保存｜MsgRemindDlg 不可见\n"])
            self.assertTrue(os.path.exists(os.path.join(run.logs, "notify_probe.bmp")))

        with self.subTest(switch="--chat-dump"):
            run = Run("chat", plain).start("--chat-dump")
            self.assertLines(run, "chat_dump.txt", 0, [
                "窗口矩形=(0,0)-(1920,1080)  1920x1080\n聊天区=(556,259) 806x486\n截图 OK  806x486\nOCR 放大倍率=2.00\n",
                re.compile(r"\n---- 分块 [1-9]\d* 条（buyer_x_max=0\.55 seller_x_min=0\.55 row_gap=32，chat_w=806）----\n"),
                re.compile(r"\n  \[买家\] x=.*\| 好的，谢谢\n"), re.compile(r"\n  \[商家\] x=.*\| 亲，有现货的"),
                re.compile(r"\n---- FilterBuyer 后 [1-9]\d* 条 ----\n"), "\n---- 对照[白底化增强] ",
                "\n---- 对照[白底化+左侧买家区] "])
            self.assertIn("聊天区诊断完成，详见 logs\\chat_dump.txt", run.log())
            for image in ("chat_dump.bmp", "chat_dump_enh.bmp", "chat_dump_left.bmp"):
                self.assertTrue(os.path.exists(os.path.join(run.logs, image)), image)

        with self.subTest(switch="--identity-dump"):
            run = Run("identity", plain).start("--identity-dump")
            self.assertLines(run, "identity_dump.txt", 0, [
                "窗口标题=鹿鸣集工作台", "\n窗口矩形=(0,0)-(1920,1080)  1920x1080\n",
                "\n---- 顶部条（店铺标签/账号）  (0,0) 1920x140 ----\n", "\n---- 左侧会话列表  (0,108) 614x972 ----\n",
                "\n    ^ 候选身份行\n",
                "\n---- 引擎已配置区域 ----\n  chat_region: (556,259) 806x486\n  notify.region: (1152,669) 768x410\n",
                re.compile(r"\n  店铺\(OCR\)=\S+店\n"), re.compile(r"\n  买家区hash=[0-9a-f]{16}\n"),
                re.compile(r"\n  visitor_id=lmj_[0-9a-f]{12}\n"), "\n---- 买家身份区 OCR 变体 ----\n  [原图]\n"])
            for image in ("identity_dump.bmp", "identity_shop.bmp", "identity_buyer.bmp"):
                self.assertTrue(os.path.exists(os.path.join(run.logs, image)), image)

        with self.subTest(switch="--pending-dump"):
            self.assertTrue(sim.command("pending add c2 请问尺寸是多大的"))
            run = Run("pending", plain).start("--pending-dump")
            self.assertLines(run, "pending_dump.txt", 0, [
                "待回复区域=(1152,669) 768x410\n", re.compile(r"\n---- 标题行 y=\d+ x=\d+ ----\n"),
                re.compile(r"\n---- 预计点击：请问尺寸是多大的 @\(\d+,\d+\) ----\n"), "\n---- 已处理记录 0 条 ----\n"])
            self.assertTrue(sim.command("pending clear"))

        with self.subTest(switch="--relogin-dump"):
            self.assertTrue(sim.command("relogin show"))
            run = Run("relogin_dump", plain).start("--relogin-dump")
            self.assertLines(run, "relogin_dump.txt", 0, [
                "窗口类名=ChatLoginInOtherPlaceWnd\n窗口 hwnd=0x", "\n扫描区=(760,500) 440x180，已存 logs\\relogin_dump.bmp\n",
                re.compile(r"\n定位方式=蓝色按钮扫描  点击坐标=\((100[0-9]),(58[0-9])\)\n"),
                "\n比例兜底坐标=(1005,587)（fx=0.557 fy=0.595）\n", "\n像登录失效弹窗=是\n",
                "\n状态：掉线自动重连：待机（已开启）\n\n==== 掉线自动重连 逻辑自检 ====\n", "\n---- 合计 24/24 ----\n"])

        with self.subTest(switch="--relogin-now"):
            before = len(sim.events())
            run = Run("relogin_now", plain).start("--relogin-now", "--noelevate")
            self.assertLines(run, "relogin_now.txt", 0, [
                "管理员=是\n检测到弹窗=是\n已点击=是\n点击坐标=(", "\n定位方式=蓝色按钮扫描\n点击后弹窗隐藏=是\n说明=已手动点击「立即重连」@("])
            self.assertTrue(any(e.name.startswith("relogin") for e in sim.events()[before:]), sim.events()[before:])
            # Nothing left to click: reported, exit code 3.
            run = Run("relogin_now_none", plain).start("--relogin-now", "--noelevate")
            self.assertLines(run, "relogin_now.txt", 3, [
                "检测到弹窗=否\n已点击=否\n点击坐标=(0,0)\n定位方式=\n点击后弹窗隐藏=否\n说明=当前没有登录失效弹窗，无需重连\n"])

        with self.subTest(switch="--send-selftest"):
            before = len(sim.sent())
            run = Run("send", dict(plain, send_delay_min=0.3)).start("--send-selftest", "--noelevate")
            self.assertLines(run, "send_test.txt", 0, ["[PASS] 真实发送成功\n"])
            self.assertIn("发送实测结束 rc=0，详见 logs\\send_test.txt", run.log())
            sent = sim.sent()[before:]
            self.assertEqual([(e.get("conv"), e.get("text")) for e in sent], [("c1", "亲，在的，请问有什么可以帮您？")])

        with self.subTest(switch="--service-prompt-dump"):
            # The same greeting again raises the service-attitude prompt: the send test sees no
            # new greeting and fails honestly, and the dump then finds the prompt and its button.
            self.assertTrue(sim.command("prompt on"))
            run = Run("send_again", dict(plain, send_delay_min=0.3,
                                         service_prompt={"enabled": False})).start("--send-selftest", "--noelevate")
            self.assertEqual(run.code, 5, run.report("send_test.txt"))
            self.assertTrue(sim.wait_event("prompt_shown", timeout=10))
            run = Run("prompt_dump", plain).start("--service-prompt-dump")
            self.assertLines(run, "service_prompt_dump.txt", 0, [
                "==== 服务态度提醒浮层诊断（只读，不点击）====\n工作台窗口=(0,0)-(1920,1080)\n扫描区域=(537,712) 998x324\n",
                "\n判定为服务态度提醒：是\n按钮定位：OCR 文字「", re.compile(r"\n「去修改」屏幕坐标=\(\d+,\d+\)\n$")])
            self.assertTrue(sim.command("prompt off"))
            run = Run("prompt_dump_none", plain).start("--service-prompt-dump")
            self.assertLines(run, "service_prompt_dump.txt", 0, ["\n判定为服务态度提醒：否\n"], absent=["按钮定位："])

        with self.subTest(switch="--reply-selftest"):
            run = Run("reply", dict(plain, yorin=cloud)).start("--reply-selftest")
            self.assertLines(run, "reply_test.txt", 0, ["\n\u3000来源：yorin\n\u3000回复：亲，袖口是纯棉的\n"])
            self.assertIn("回复链路自检结束 rc=0，详见 logs\\reply_test.txt", run.log())
            # The cloud switched off answers nothing, which is no pass.
            run = Run("reply_off", dict(plain, yorin={"enabled": False})).start("--reply-selftest")
            self.assertLines(run, "reply_test.txt", 8, ["\u3000来源：none\n"])

        with self.subTest(switch="--yorin-agent-selftest (cloud)"):
            run = Run("yorin_agent_live", {"yorin": cloud}).start("--yorin-agent-selftest")
            self.assertLines(run, "yorin_agent_test.txt", 0, [
                "[OK] 推送返回 session_id  sess_", "[OK] 能读到买家原话（sender=customer）\n", "\n==== 合计 43/43 ====\n"],
                absent=["[!!]"])


if __name__ == "__main__":
    unittest.main()
