#!/usr/bin/env python3
"""Times a tool-mode process of the executable from start to exit.

A retired hardware switch does the least work a mode can do, so its time is what
every mode pays before its own work: the budget is a median under 20 ms.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main() -> int:
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/kova"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    with tempfile.TemporaryDirectory(prefix="kova-mode-bench-") as root:
        env = dict(os.environ, KOVA_SIM_ROOT=root)
        out = os.path.join(root, "out.json")
        args = [exe, "--hardware-short-test", "a", out]
        subprocess.run(args, env=env, check=False)  # first start seeds the machine
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            code = subprocess.run(args, env=env, check=False).returncode
            times.append((time.perf_counter() - start) * 1000.0)
            if code != 1:
                print(f"unexpected exit code {code}", file=sys.stderr)
                return 1
    median = statistics.median(times)
    print(f"retired-mode start to exit: median {median:.2f} ms, "
          f"p90 {sorted(times)[int(len(times) * 0.9)]:.2f} ms over {runs} runs (budget 20 ms)")
    return 0 if median < 20.0 else 1


if __name__ == "__main__":
    sys.exit(main())
