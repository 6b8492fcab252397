#!/usr/bin/env python3
"""Times a tool-mode process of the executable from start to exit.

A retired hardware switch does the least work a mode can do, so its cost is what
every mode pays before its own work. Absolute times drift between machines, so the
figure is its ratio to a /bin/true start measured in the same run, the two
interleaved: the budgets are a median CPU time (user + system) and a median wall time
each at most 3x that of /bin/true (a start that waits costs no CPU, only time). Given
a third argument (a program that only loads the executable's shared libraries), its
ratio is printed too: the part of the start no code of the executable runs in, and it
must map the same shared libraries as the executable (their NEEDED entries are
compared). Exits 1 when a figure is over its budget, 2 when a start fails.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_figures import Verdicts, figure_text, run_benchmark
from bench_process import wait4_within

BUDGET_RATIO = 3.0


def timed_run(args, env):
    """(exit code, wall ms, CPU ms) of one process from start to exit; a start that has
    not ended within a minute is killed and counts as exit code None."""
    start = time.perf_counter()
    child = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ended = wait4_within(child.pid, 60.0)
    wall = (time.perf_counter() - start) * 1000.0
    if ended is None:
        return None, wall, 0.0
    status, usage = ended
    return os.waitstatus_to_exitcode(status), wall, (usage.ru_utime + usage.ru_stime) * 1000.0


def needed_libraries(program):
    """The shared libraries a program names for the loader (its NEEDED entries), the
    loader itself left out: every dynamic program maps it, named or not."""
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    named = (line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line)
    return sorted(name for name in named if not name.startswith("ld-linux"))


def main() -> int:
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/kova"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    floor_program = sys.argv[3] if len(sys.argv) > 3 else None
    true_program = "/bin/true"
    verdicts = Verdicts()
    if floor_program:
        mapped, floor_mapped = needed_libraries(exe), needed_libraries(floor_program)
        print(f"shared libraries a start maps: {' '.join(mapped)}")
        if floor_mapped != mapped:
            verdicts.not_measured("loading the shared libraries alone",
                                  f"link_floor maps other libraries: {' '.join(floor_mapped)}")
            floor_program = None
    with tempfile.TemporaryDirectory(prefix="kova-mode-bench-") as root:
        env = dict(os.environ, KOVA_SIM_ROOT=root)
        out = os.path.join(root, "out.json")
        args = [exe, "--hardware-short-test", "a", out]
        timed_run(args, env)  # the first start on a fresh root seeds the machine
        mode_wall, mode_cpu, true_wall, true_cpu, floor_cpu = [], [], [], [], []
        for _ in range(runs):
            code, wall, cpu = timed_run(args, env)
            if code != 1:
                verdicts.not_measured("retired-mode start", f"it ended with code {code}, not the mode's 1")
                return verdicts.exit_code()
            mode_wall.append(wall)
            mode_cpu.append(cpu)
            code, wall, cpu = timed_run([true_program], env)
            if code != 0:
                verdicts.not_measured("retired-mode start", f"{true_program} ended with code {code}")
                return verdicts.exit_code()
            true_wall.append(wall)
            true_cpu.append(cpu)
            if floor_program:
                floor_cpu.append(timed_run([floor_program], env)[2])
    med = statistics.median
    # A /bin/true start may round to no CPU time at all; a tenth of a millisecond is
    # below anything a process start costs.
    true_cpu = max(med(true_cpu), 0.1)
    print(f"retired-mode start to exit: median {med(mode_wall):.2f} ms wall, {med(mode_cpu):.2f} ms CPU; "
          f"/bin/true: {med(true_wall):.2f} ms wall, {true_cpu:.2f} ms CPU over {runs} runs each")
    verdicts.ratio_at_most("retired-mode start, CPU", med(mode_cpu), true_cpu,
                           f"/bin/true, {figure_text(true_cpu, 'ms')}; ours {figure_text(med(mode_cpu), 'ms')}",
                           BUDGET_RATIO)
    verdicts.ratio_at_most("retired-mode start, wall", med(mode_wall), med(true_wall),
                           f"/bin/true, {figure_text(med(true_wall), 'ms')}; ours {figure_text(med(mode_wall), 'ms')}",
                           BUDGET_RATIO)
    if floor_cpu:
        print(f"loading the shared libraries alone, CPU: {med(floor_cpu) / true_cpu:.2f}x "
              f"(anchor: /bin/true; printed only)")
    return verdicts.exit_code()

if __name__ == "__main__":
    run_benchmark(main, "retired-mode start")
