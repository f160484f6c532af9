"""What the real assistant costs while no buyer writes: CPU, memory and handles.

A program, not a test: `./dev.sh bench` runs it after the C++ benchmarks (`LMJ_BENCH=idle
./dev.sh bench` runs only this one); dev.sh provides Xvfb, the Wine prefix, the OCR service and a
cloud fake. The assistant runs beside the workbench simulator with auto start and its default
settings (only the cloud credentials point at the fake), and no buyer writes.

1. Idle: after a settling time, several 30 s windows. In each, the CPU time of the assistant's
   own process tree (the Wine process of LmjCsAssistant.exe and anything it started; not the
   wineserver, the simulator or the OCR service) from /proc, side by side with a do-nothing
   Win32 process (a hidden window and its message loop) started under the same Wine in the same
   run, so that the two figures are comparable on a machine that is busy with other work.
   Resident memory is sampled every second (median and max) and the kernel's recorded peak is
   read at the end.
2. Recognitions: the assistant again with one setting changed, notify.pending_seconds 0.5, so
   that every engine pass reads the (empty) pending list: one capture of the notification region
   and one recognition per pass, nothing is clicked. Its open handle count (its entries in the
   system's handle list, the fewest of five samples; under Wine GetProcessHandleCount always
   says 0) after a warm-up, after 100 recognitions (counted in the OCR service's log) and after
   100 more, and its resident memory meanwhile.

The figures are printed and written into docs/benchmarks.md between the idle_bench markers.
"""

import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import lmj_e2e as e2e  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
DOCS = os.path.join(HERE, "..", "docs", "benchmarks.md")
BEGIN, END = "<!-- idle_bench:begin -->", "<!-- idle_bench:end -->"


# ---- /proc ------------------------------------------------------------------------------

def _stat_fields(path):
    with open(path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text.rsplit(")", 1)[1].split()


def process_tree(root):
    """root and every live process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            _, fields = _stat_fields("/proc/%s/stat" % entry)
        except (OSError, ValueError):
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if os.path.exists("/proc/%d" % pid):
            tree.append(pid)
            todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            _, fields = _stat_fields("/proc/%d/stat" % pid)
        except (OSError, ValueError):
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICK


def thread_cpu(pids):
    """(pid, tid, name) -> CPU seconds of every thread of the processes."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                name, fields = _stat_fields("/proc/%d/task/%s/stat" % (pid, tid))
            except (OSError, ValueError):
                continue
            out[(pid, int(tid), name)] = (int(fields[11]) + int(fields[12])) / TICK
    return out


def status_mb(pids, key):
    total = 0.0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1]) / 1024.0
        except OSError:
            continue
    return total


# ---- the processes ------------------------------------------------------------------------

def handle_count():
    """The assistant's open handles, asked of the system by e2e_ctl; None when it cannot tell."""
    env = dict(os.environ, WINEDEBUG="-all")
    try:
        out = subprocess.run(["wine", e2e.CTL_EXE, "handles"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    text = out.stdout.decode("ascii", "replace").strip()
    return int(text) if out.returncode == 0 and text.isdigit() else None


def resting_handle_count(samples=5):
    """The fewest handles over a few samples: a recognition under way holds a few more for its
    moment (the stand-in's connection to the OCR service), which is not what stays open."""
    counts = []
    for _ in range(samples):
        count = handle_count()
        if count is not None:
            counts.append(count)
        time.sleep(0.3)
    return min(counts) if counts else None


def recognitions(ocr_log):
    try:
        with open(ocr_log, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if " lines in " in line)
    except OSError:
        return 0


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class Run:
    """The simulator and one assistant with the settings given, in a folder of its own."""

    def __init__(self, name, fake, app, extra):
        self.folder = e2e.run_folder(name)
        self.config = {
            "mode": "auto", "auto_start_on_launch": True,
            "yorin": {"base_url": "http://127.0.0.1:%d" % e2e.FAKE_PORT, "app_id": app,
                      "app_secret": "bench-secret", "channel_id": "ch1", "sign_mode": "v2"},
        }
        e2e._merge(self.config, extra)
        self.sim = e2e.Sim(self.folder)
        self.assistant = None

    def __enter__(self):
        self.sim.start()
        self.assistant = e2e.Assistant(self.folder, self.config)
        self.assistant.start()
        if not self.assistant.wait_log("通知模式基线", timeout=120):
            self.__exit__(None, None, None)
            raise SystemExit("the assistant did not start (see %s)" % self.folder)
        return self

    def tree(self):
        return process_tree(self.assistant.proc.pid)

    def __exit__(self, *exc):
        if self.assistant is not None:
            self.assistant.stop()
        self.sim.quit()


# ---- the two phases ---------------------------------------------------------------------

def measure_idle(run, windows, seconds, settle):
    idler = e2e.wine([e2e.CTL_EXE, "hold"])
    try:
        time.sleep(settle)
        rows, rss, threads = [], [], {}
        for n in range(windows):
            mine, other = run.tree(), process_tree(idler.pid)
            c0, o0, th0, t0 = cpu_seconds(mine), cpu_seconds(other), thread_cpu(mine), time.monotonic()
            while time.monotonic() - t0 < seconds:
                time.sleep(1)
                rss.append(status_mb(run.tree(), "VmRSS"))
            wall = time.monotonic() - t0
            mine, other = run.tree(), process_tree(idler.pid)
            row = (100.0 * (cpu_seconds(mine) - c0) / wall, 100.0 * (cpu_seconds(other) - o0) / wall)
            rows.append(row)
            for key, value in thread_cpu(mine).items():
                threads[key] = threads.get(key, 0.0) + value - th0.get(key, 0.0)
            print("idle window %d: assistant %.2f %%, do-nothing process %.2f %% of one core, %.1f MB" % (
                n + 1, row[0], row[1], rss[-1]), flush=True)
        peak = status_mb(run.tree(), "VmHWM")
    finally:
        idler.kill()
        idler.wait()
    total = windows * seconds
    busiest = sorted(threads.items(), key=lambda kv: -kv[1])[:8]
    print("busiest threads (share of one core over the idle windows):")
    for (pid, tid, name), cpu in busiest:
        print("  %6d %-16s %.2f %%" % (tid, name, 100.0 * cpu / total))
    return {"cpu": [r[0] for r in rows], "idler": [r[1] for r in rows], "rss": rss, "hwm": peak}


def measure_handles(run, ocr_log, count, timeout):
    """Handles after a warm-up and after each of two runs of `count` recognitions: what the first
    recognitions open once (a thread of a pool, a cache) shows in the first run only, a leak in
    both."""
    base = recognitions(ocr_log)
    if e2e.wait_until(lambda: recognitions(ocr_log) - base >= 5, 120, 0.5) is None:
        raise SystemExit("the assistant made no recognitions (is the OCR service running?)")
    rss, handles, made = [], [resting_handle_count()], []
    for _ in range(2):
        start, t0 = recognitions(ocr_log), time.monotonic()
        while recognitions(ocr_log) - start < count and time.monotonic() - t0 < timeout:
            time.sleep(1)
            rss.append(status_mb(run.tree(), "VmRSS"))
        made.append(recognitions(ocr_log) - start)
        handles.append(resting_handle_count())
    print("handles: %s, with %s recognitions between" % (
        " → ".join(map(str, handles)), " and ".join(map(str, made))), flush=True)
    return {"handles": handles, "made": made, "rss": rss, "hwm": status_mb(run.tree(), "VmHWM")}


# ---- the report -------------------------------------------------------------------------

def report(idle, rec, seconds):
    cpu, idler = idle["cpu"], idle["idler"]
    h = rec["handles"]
    grew = ", ".join("?" if a is None or b is None else "%+d" % (b - a) for a, b in zip(h, h[1:]))
    rows = [
        ("idle CPU of the assistant (%d windows of %d s)" % (len(cpu), seconds),
         "median %.2f %%, p90 %.2f %%, max %.2f %% of one core" % (
             statistics.median(cpu), pct(cpu, 90), max(cpu))),
        ("the do-nothing Win32 process, same windows",
         "median %.2f %%, max %.2f %%" % (statistics.median(idler), max(idler))),
        ("resident memory, idle", "median %.1f MB, max %.1f MB (peak since start %.1f MB)" % (
            statistics.median(idle["rss"]), max(idle["rss"]), idle["hwm"])),
        ("resident memory, reading the notification region once per pass",
         "median %.1f MB, max %.1f MB (peak since start %.1f MB)" % (
             statistics.median(rec["rss"]) if rec["rss"] else 0, max(rec["rss"]) if rec["rss"] else 0,
             rec["hwm"])),
        ("open handles after a warm-up, after %d and after %d more recognitions" % tuple(rec["made"]),
         "%s (%s)" % (" → ".join(str(x) for x in h), grew)),
    ]
    load = os.getloadavg()[0]
    lines = ["Measured %s, load average of the machine %.1f." % (datetime.date.today().isoformat(), load),
             "", "| figure | value |", "|---|---|"]
    lines += ["| %s | %s |" % row for row in rows]
    return "\n".join(lines)


def write_docs(table):
    try:
        with open(DOCS, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return False
    if BEGIN not in text or END not in text:
        return False
    head, rest = text.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(DOCS, "w", encoding="utf-8") as f:
        f.write(head + BEGIN + "\n" + table + "\n" + END + tail)
    return True


def main():
    ap = argparse.ArgumentParser(description="idle cost of the assistant")
    ap.add_argument("--windows", type=int, default=5, help="idle windows to measure")
    ap.add_argument("--seconds", type=float, default=30, help="length of one idle window")
    ap.add_argument("--settle", type=float, default=20, help="seconds after the start before measuring")
    ap.add_argument("--recognitions", type=int, default=100)
    ap.add_argument("--no-docs", action="store_true", help="print only; leave docs/benchmarks.md alone")
    args = ap.parse_args()
    ocr_log = os.path.join(e2e.BUILD, "ocr_service.log")
    fake = e2e.Fake()
    app = e2e.unique("idle")
    fake.add_app(app, "bench-secret")
    fake.channel(app, default_reply="亲，在的")

    with Run("idle_bench", fake, app, {}) as run:
        idle = measure_idle(run, args.windows, args.seconds, args.settle)
    with Run("idle_bench_ocr", fake, app, {"notify": {"pending_seconds": 0.5}}) as run:
        rec = measure_handles(run, ocr_log, args.recognitions, timeout=args.recognitions * 10)

    table = report(idle, rec, args.seconds)
    print()
    print(table)
    if not args.no_docs:
        print("docs/benchmarks.md %s" % ("updated" if write_docs(table) else "not updated (no idle_bench markers)"))
    return 0 if min(rec["made"]) >= args.recognitions else 1


if __name__ == "__main__":
    sys.exit(main())
