#!/usr/bin/env python3
"""What `./dev.sh test` prints at its end, from ctest's console output: the ten slowest entries,
the entries that needed a second run (dev.sh runs a failed entry once more), and the totals.

    ctest_summary.py <ctest output file> [--whole <seconds of the whole command>] [--top N]
"""

import argparse
import re
import sys

# "123/786 Test #45: core.Json.Parses .........   Passed    0.52 sec"
RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test\s+#\d+: (\S+) \.*\s*(.*?)\s+([\d.]+) sec\s*$")
REAL = re.compile(r"^Total Test time \(real\) =\s*([\d.]+) sec")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output")
    ap.add_argument("--whole", type=float, help="seconds the whole command took")
    ap.add_argument("--top", type=int, default=10)
    args = ap.parse_args()
    with open(args.output, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()

    runs = {}  # entry -> [(status, seconds), ...] in the order they ended
    real = None
    for line in lines:
        m = RESULT.match(line)
        if m:
            runs.setdefault(m.group(1), []).append((m.group(2).strip("* "), float(m.group(3))))
            continue
        m = REAL.match(line)
        if m:
            real = float(m.group(1))
    if not runs:
        print("[dev] no test results in %s" % args.output)
        return 0

    total = sum(seconds for attempts in runs.values() for _, seconds in attempts)
    slowest = sorted(((sum(s for _, s in attempts), name) for name, attempts in runs.items()), reverse=True)
    out = ["[dev] the %d slowest entries:" % min(args.top, len(slowest))]
    out += ["  %7.1f s  %s" % (seconds, name) for seconds, name in slowest[:args.top]]
    retried = [name for name, attempts in runs.items() if len(attempts) > 1]
    failed = [name for name, attempts in runs.items() if attempts[-1][0] != "Passed"]
    out.append("[dev] needed a second run: %s" % (", ".join(sorted(retried)) or "none"))
    if failed:
        out.append("[dev] failed: %s" % ", ".join(sorted(failed)))
    totals = "[dev] %d entries, %.0f s of test time" % (len(runs), total)
    if real is not None:
        totals += "; ctest %.0f s" % real
    if args.whole is not None:
        totals += "; the whole command %.0f s (%d min %02d s)" % (args.whole, args.whole // 60, args.whole % 60)
    out.append(totals)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
