#!/usr/bin/env python3
"""Samples the desktop application at rest: memory and CPU while nothing happens.

    idle_desktop.py [--exe build/bench/kova] [--anchor build/bench/bench/link_floor]
                    [--duration 60] [--interval 1] [--settle 3] [--start-timeout 30] [--no-page]

Starts `kova` on a fresh simulated machine (KOVA_SIM_ROOT in a temporary folder),
waits for its start line `kova: http://127.0.0.1:PORT/?token=TOKEN`, lets it
settle, then reads /proc for the duration: the resident set (VmRSS) and the CPU
time (utime + stime) of the kova process and its children. By default a page is
attached the way a browser tab would be (the page is opened with its token and the
bridge's event stream stays open), without any browser running: the browser is
not counted. Beside it, sampled the same way over the same seconds, runs the anchor:
a process of the same shared libraries at rest (link_floor holding), the least a
program of these libraries costs the machine while it waits. Budgets: peak RSS under
50 MB and CPU under 1 % of one core, each beyond the anchor's.
Exits 0 within budget, 1 over it, 2 when kova or the anchor could not be measured.
"""
import argparse
import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from bench_figures import Verdicts, figure_text, not_measured_exit, run_benchmark
from bench_process import end_process

RSS_BUDGET_MB = 50.0
CPU_BUDGET_PERCENT = 1.0
START_LINE = re.compile(r"kova: (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")


def read_start_line(proc, timeout):
    """The address kova announces on stderr; other stderr lines are passed on."""
    found = {}
    done = threading.Event()

    def pump():
        for raw in proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            match = START_LINE.search(line)
            if match and not found:
                found["url"], found["port"], found["token"] = match.group(1), int(match.group(2)), match.group(3)
                done.set()
            elif line:
                print(f"kova stderr: {line}", file=sys.stderr)
        done.set()

    threading.Thread(target=pump, daemon=True).start()
    done.wait(timeout)
    return found or None


def process_tree(root_pid):
    """root_pid and every descendant, from /proc (children first seen are kept)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    tree, frontier = {root_pid}, [root_pid]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in tree:
                tree.add(child)
                frontier.append(child)
    return tree


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        stat = f.read().decode("utf-8", "replace")
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tree_sample(root_pid, ticks_seen):
    """Summed RSS now; CPU ticks of every process ever seen in the tree (a child
    that ended keeps the ticks it had when last seen)."""
    total_rss = 0
    for pid in process_tree(root_pid):
        try:
            total_rss += rss_kb(pid)
            ticks_seen[pid] = cpu_ticks(pid)
        except (OSError, ValueError, IndexError):
            continue
    return total_rss, sum(ticks_seen.values())


def open_page(port, launch_token):
    """Opens the page with the start line's token, which opens it only once, and
    answers the token the page then holds (written into the page, or in older hosts
    its cookie); None when it did not open."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    conn.request("GET", "/?token=" + urllib.parse.quote(launch_token),
                 headers={"Host": f"127.0.0.1:{port}", "Sec-Fetch-Site": "none"})
    page = conn.getresponse()
    body = page.read().decode("utf-8", "replace")
    conn.close()
    match = (re.search(r'<meta name="kova-token" content="([0-9a-f]+)"', body)
             or re.match(r"kova_token_\d+=([0-9a-f]+);", page.getheader("Set-Cookie") or ""))
    if page.status != 200 or not match:
        print(f"page: HTTP {page.status}, no token in the page", file=sys.stderr)
        return None
    return match.group(1)


def attach_page(port, launch_token, stop):
    """Opens the page (which sets the cookie) and holds the bridge's event stream,
    reading whatever the host sends, until `stop` is set."""
    host = f"127.0.0.1:{port}"
    try:
        token = open_page(port, launch_token)
        if token is None:
            return
        events = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
        events.request("GET", "/__bridge/events",
                       headers={"Host": host, "X-Kova-Token": token, "Accept": "text/event-stream"})
        stream = events.getresponse()
        while not stop.is_set():
            try:
                if not stream.read1(4096):
                    break
            except TimeoutError:
                continue
            except OSError:
                break
        events.close()
    except OSError as error:
        print(f"page: {error}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default="build/bench/kova")
    parser.add_argument("--anchor", help="a program of the same shared libraries that waits while its standard "
                        "input is open (default: bench/link_floor beside the executable)")
    parser.add_argument("--duration", type=float, default=60.0, help="seconds sampled (default 60)")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between samples (default 1)")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds ignored after the start line")
    parser.add_argument("--start-timeout", type=float, default=30.0)
    parser.add_argument("--no-page", action="store_true", help="measure with no page attached")
    args = parser.parse_args()

    clock_ticks = os.sysconf("SC_CLK_TCK")
    anchor_program = args.anchor or os.path.join(os.path.dirname(os.path.abspath(args.exe)), "bench", "link_floor")
    if not os.access(anchor_program, os.X_OK):
        not_measured_exit("idle desktop", f"no anchor program at {anchor_program}")
    with tempfile.TemporaryDirectory(prefix="kova-idle-") as root:
        env = dict(os.environ, KOVA_SIM_ROOT=root)
        proc = subprocess.Popen([os.path.abspath(args.exe)], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        anchor = subprocess.Popen([anchor_program, "--hold"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        stop = threading.Event()
        page = None
        try:
            address = read_start_line(proc, args.start_timeout)
            if not address:
                code = proc.poll()
                state = f"it exited with {code}" if code is not None else "it is still running"
                not_measured_exit("idle desktop", f"kova printed no start line within {args.start_timeout:.0f} s ({state})")
            if not args.no_page:
                page = threading.Thread(target=attach_page, args=(address["port"], address["token"], stop),
                                        daemon=True)
                page.start()
            time.sleep(args.settle)

            ticks_seen, anchor_ticks_seen = {}, {}
            peak_rss, start_ticks = tree_sample(proc.pid, ticks_seen)
            anchor_peak_rss, anchor_start_ticks = tree_sample(anchor.pid, anchor_ticks_seen)
            last_rss = peak_rss
            start = time.monotonic()
            while time.monotonic() - start < args.duration:
                time.sleep(min(args.interval, max(0.0, args.duration - (time.monotonic() - start))))
                if proc.poll() is not None or anchor.poll() is not None:
                    who = "kova" if proc.poll() is not None else "the anchor"
                    not_measured_exit("idle desktop", f"{who} exited while being measured")
                last_rss, _ = tree_sample(proc.pid, ticks_seen)
                peak_rss = max(peak_rss, last_rss)
                anchor_peak_rss = max(anchor_peak_rss, tree_sample(anchor.pid, anchor_ticks_seen)[0])
            elapsed = time.monotonic() - start
            _, end_ticks = tree_sample(proc.pid, ticks_seen)
            _, anchor_end_ticks = tree_sample(anchor.pid, anchor_ticks_seen)
        finally:
            stop.set()
            anchor.stdin.close()
            end_process(anchor, 10, sig=None)  # it leaves at the end of its input
            end_process(proc, 10)
            if page:
                page.join(timeout=5)

    cpu_percent = (end_ticks - start_ticks) / clock_ticks / elapsed * 100.0
    anchor_cpu_percent = (anchor_end_ticks - anchor_start_ticks) / clock_ticks / elapsed * 100.0
    peak_mb, last_mb, anchor_mb = peak_rss / 1024.0, last_rss / 1024.0, anchor_peak_rss / 1024.0
    page_text = "no page" if args.no_page else "one page attached"
    print(f"idle desktop over {elapsed:.0f} s ({page_text}, browser not counted): RSS peak {peak_mb:.1f} MB, "
          f"last {last_mb:.1f} MB; CPU {cpu_percent:.3f} % of one core")
    verdicts = Verdicts()
    anchor_text = "a process of the same shared libraries at rest, sampled alike"
    verdicts.at_most("idle desktop, peak RSS beyond the anchor's", peak_mb - anchor_mb, "MB",
                     f"{anchor_text}, {figure_text(anchor_mb, 'MB')}; ours {figure_text(peak_mb, 'MB')}",
                     RSS_BUDGET_MB)
    verdicts.at_most("idle desktop, CPU beyond the anchor's", max(0.0, cpu_percent - anchor_cpu_percent), "%",
                     f"{anchor_text}, {figure_text(anchor_cpu_percent, '%')}; ours {figure_text(cpu_percent, '%')}",
                     CPU_BUDGET_PERCENT)
    return verdicts.exit_code()

if __name__ == "__main__":
    run_benchmark(main, "idle desktop")
