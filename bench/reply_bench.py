"""Reply latency and idle cost of the real assistant against the workbench simulator.

A program, not a test: `./dev.sh bench` runs it after the C++ benchmarks (it needs Xvfb, the
Wine prefix, the OCR service and a cloud fake, which dev.sh provides). The assistant runs with
the built-in waits (only the rate guard's per-minute limit and per-conversation cooldown are
lifted, so that 20 messages fit in a few minutes; they would only add waiting).

Per message (20 buyers writing in turn, each in a conversation that is not open):
  - detection-to-Enter: from the popup appearing to the Enter that sent the reply (both times
    from the simulator's event log, one clock);
  - the assistant's own work: CPU time of the assistant's process while it handled the message,
    less its idle rate (OCR runs in the OCR service and the cloud's answer in the fake, so neither
    is in it), against the waits the configuration and the send sequence impose;
  - OCR: recognitions the service made meanwhile and their time.
Idle: the assistant's CPU share and resident memory over 30 s without messages.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import lmj_e2e as e2e  # noqa: E402

ITEMS = ["白色款", "黑色款", "大号", "小号", "加厚款", "礼盒装", "套装", "单只装", "蓝色", "灰色",
         "米色", "两件套", "三件套", "替换芯", "收纳袋", "防滑垫", "保温杯", "玻璃杯", "陶瓷碗", "木勺"]
CONVS = ["c2", "c3", "c4", "c1"]
TICK = os.sysconf("SC_CLK_TCK")


def process_of(exe_name, folder):
    """The Linux pid of the Wine process running that copy of the assistant."""
    marker = exe_name.lower()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().decode("utf-8", "replace").lower()
        except OSError:
            continue
        if marker in cmd and os.path.basename(folder).lower() in cmd:
            # the Windows process itself (its command line is a Windows path), before a launcher
            found.append((not cmd.startswith("z:"), int(pid)))
    return min(found)[1] if found else None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def ocr_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def ocr_ms(lines):
    total = 0
    for line in lines:
        if " lines in " in line and line.endswith(" ms"):
            total += int(line.rsplit(" ", 2)[1])
    return total


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser(description="reply latency and idle cost of the assistant")
    ap.add_argument("--messages", type=int, default=20)
    ap.add_argument("--idle-seconds", type=float, default=30)
    args = ap.parse_args()
    folder = e2e.run_folder("reply_bench")
    ocr_log = os.path.join(e2e.BUILD, "ocr_service.log")
    fake = e2e.Fake()
    app = e2e.unique("bench")
    fake.add_app(app, "bench-secret")
    fake.channel(app, default_reply="亲，在的", replies={i: "亲，%s有现货的，今天下单明天发" % i for i in ITEMS})
    config = {
        "mode": "auto", "auto_start_on_launch": True,
        "yorin": {"base_url": "http://127.0.0.1:%d" % e2e.FAKE_PORT, "app_id": app,
                  "app_secret": "bench-secret", "channel_id": "ch1", "sign_mode": "v2"},
        "llm_verify": {"enabled": False}, "kb": {"sync_on_start": False}, "system": {"prevent_sleep": False},
        "guard": {"max_per_minute": 60, "max_per_hour": 600, "cooldown_seconds": 0},
    }
    sim = e2e.Sim(folder)
    sim.start()
    assistant = e2e.Assistant(folder, config)
    assistant.start()
    rows = []
    try:
        if not assistant.wait_log("通知模式基线", timeout=90):
            raise SystemExit("the assistant did not start")
        pid = e2e.wait_until(lambda: process_of("LmjCsAssistant.exe", folder), 10)
        if pid is None:
            raise SystemExit("the assistant's process was not found")
        time.sleep(5)
        c0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(10)
        idle_rate = (cpu_seconds(pid) - c0) / (time.monotonic() - t0)

        for n in range(args.messages):
            item, conv = ITEMS[n % len(ITEMS)], CONVS[n % len(CONVS)]
            sent_before, popups_before = len(sim.sent()), len(sim.events("popup_shown"))
            ocr_before = len(ocr_lines(ocr_log))
            c0, t0 = cpu_seconds(pid), time.monotonic()
            sim.command("buyer %s 请问%s有货吗" % (conv, item))
            sent = sim.wait_event("sent", timeout=90, after=sent_before)
            wall = time.monotonic() - t0
            cpu = cpu_seconds(pid) - c0 - idle_rate * wall
            popup = sim.events("popup_shown")[popups_before:popups_before + 1]
            opened = [e for e in sim.events("opened") if popup and e.ms >= popup[0].ms and e.get("conv") == conv][:1]
            recognitions = [l for l in ocr_lines(ocr_log)[ocr_before:] if " lines in " in l]
            if sent is None or not popup or sent.get("conv") != conv:
                rows.append(None)
                print("message %2d: no reply in %s" % (n + 1, conv))
                continue
            rows.append({"d2e": (sent.ms - popup[0].ms) / 1000.0, "cpu": max(cpu, 0.0),
                         "detect": ((opened[0].ms if opened else sent.ms) - popup[0].ms) / 1000.0,
                         "ocr_n": len(recognitions), "ocr_ms": ocr_ms(recognitions) / 1000.0})
            r = rows[-1]
            print("message %2d %s: detection-to-Enter %.2f s (popup to click %.2f s), own CPU %.3f s, "
                  "OCR %d calls %.2f s" % (n + 1, conv, r["d2e"], r["detect"], r["cpu"], r["ocr_n"], r["ocr_ms"]))
            time.sleep(1.5)

        c0, t0 = cpu_seconds(pid), time.monotonic()
        rss = []
        while time.monotonic() - t0 < args.idle_seconds:
            rss.append(rss_mb(pid))
            time.sleep(1)
        idle_share = (cpu_seconds(pid) - c0) / (time.monotonic() - t0)
    finally:
        assistant.stop()
        sim.quit()

    good = [r for r in rows if r]
    print()
    print("answered %d of %d messages" % (len(good), len(rows)))
    if good:
        d2e = [r["d2e"] for r in good]
        cpu = [r["cpu"] for r in good]
        ocr = [r["ocr_ms"] for r in good]
        # The waits one message goes through with the built-in settings: the settle wait before
        # reading (max(reply_delay_sec 3.0, notify.settle_ms 1.2) = 3.0 s), the human-like pause
        # before typing (0.8-2.0 s, 1.4 s on average), the input pacing of the send sequence
        # (0.3 + 0.25 + 0.25 s) and send_delay_min (1.2 s) after Enter, which is not in
        # detection-to-Enter; and up to one detector poll (notify.poll_interval 1.2 s).
        waits = 3.0 + 1.4 + 0.8
        print("detection-to-Enter: median %.2f s, p90 %.2f s, min %.2f s, max %.2f s" % (
            statistics.median(d2e), pct(d2e, 90), min(d2e), max(d2e)))
        detect = [r["detect"] for r in good]
        print("popup to click: median %.2f s, p90 %.2f s; click to Enter: median %.2f s" % (
            statistics.median(detect), pct(detect, 90), statistics.median([a - b for a, b in zip(d2e, detect)])))
        print("waits before Enter (settle 3.0 + pause 0.8-2.0 + input pacing 0.8): about %.1f s" % waits)
        print("OCR per message: median %.2f s (%.1f calls)" % (
            statistics.median(ocr), statistics.mean([r["ocr_n"] for r in good])))
        print("assistant's own CPU per message: median %.3f s, p90 %.3f s (%.1f%% of the waits)" % (
            statistics.median(cpu), pct(cpu, 90), 100.0 * statistics.median(cpu) / waits))
    print("idle: CPU %.2f%% of one core, resident memory %.1f MB (Wine process, incl. Wine's own libraries)" % (
        100.0 * idle_share, max(rss) if rss else 0.0))
    return 0 if good and len(good) == len(rows) else 1


if __name__ == "__main__":
    sys.exit(main())
