#!/usr/bin/env python3
"""Holds a crowd against the desktop's loopback host and checks it keeps serving.

    silent_crowd.py [--exe build/test/kova] [--silent 1100] [--streams 300]
                    [--events 400] [--event-bytes 16384] [--start-timeout 60]

Starts `kova` on a fresh simulated machine, then opens `--silent` connections that
never send a byte and `--streams` event streams (with the token) that never read,
with a small receive buffer so the host's queue fills at once. When the executable
is a test build, `--events` events of `--event-bytes` each are pushed to every page
through the test route, so the streams that do not read fall behind. Throughout, a
command is invoked every half second; each must answer, and the process must stay
under 200 MB resident (VmRSS, sampled; a sanitized build counts its shadow memory,
so measure a build without sanitizers for the figure). The anchor is the same
process before the crowd arrives, in the same run: its resident set and the median
time of twenty of the same command at rest; under the crowd the median command may
take at most 5x that. The crowd needs about 1,500 descriptors on this side: the soft
limit is raised to the hard one.
Exits 0 within budget, 1 over it or when a command went unanswered, 2 when kova
could not be measured.
"""
import argparse
import http.client
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import statistics
import threading
import time

from bench_figures import Verdicts, figure_text, not_measured_exit, run_benchmark
from bench_process import end_process
from idle_desktop import open_page, read_start_line, rss_kb

RSS_BUDGET_MB = 200.0
LATENCY_BUDGET_RATIO = 5.0
REST_COMMANDS = 20


def token_headers(port, token):
    """What a page's calls carry: the host it asked for and the page's token."""
    return {"Host": f"127.0.0.1:{port}", "X-Kova-Token": token, "Content-Type": "application/json"}


def invoke(port, token, command, body="{}", timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/__bridge/invoke/" + command, body=body, headers=token_headers(port, token))
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def silent_connection(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return s


def stalled_stream(port, token):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall((f"GET /__bridge/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Kova-Token: {token}\r\n"
               "Accept: text/event-stream\r\n\r\n").encode())
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default="build/test/kova")
    parser.add_argument("--silent", type=int, default=1100)
    parser.add_argument("--streams", type=int, default=300)
    parser.add_argument("--events", type=int, default=400)
    parser.add_argument("--event-bytes", type=int, default=16384)
    parser.add_argument("--start-timeout", type=float, default=60.0)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory(prefix="kova-crowd-") as root:
        env = dict(os.environ, KOVA_SIM_ROOT=root)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        proc = subprocess.Popen([os.path.abspath(args.exe)], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        held = []
        stop = threading.Event()
        unanswered = []
        latencies = []
        peak_rss = 0
        flooding = False
        rest_latencies = []
        rest_rss = 0

        def keep_asking(port, token):
            while not stop.is_set():
                began = time.monotonic()
                try:
                    status, _ = invoke(port, token, "startup_recovery_status")
                    if status != 200:
                        unanswered.append(f"HTTP {status}")
                except OSError as error:
                    unanswered.append(str(error))
                latencies.append(time.monotonic() - began)
                stop.wait(0.5)

        try:
            address = read_start_line(proc, args.start_timeout)
            if not address:
                not_measured_exit("silent crowd", "kova printed no start line")
            port = address["port"]
            token = open_page(port, address["token"])
            if token is None:
                not_measured_exit("silent crowd", "the page did not open")
            for _ in range(REST_COMMANDS):
                began = time.monotonic()
                status, _ = invoke(port, token, "startup_recovery_status")
                rest_latencies.append(time.monotonic() - began)
                if status != 200:
                    not_measured_exit("silent crowd", f"a command at rest answered HTTP {status}")
                time.sleep(0.05)
            rest_rss = rss_kb(proc.pid)
            asker = threading.Thread(target=keep_asking, args=(port, token), daemon=True)
            asker.start()
            for _ in range(args.silent):
                held.append(silent_connection(port))
            for _ in range(args.streams):
                held.append(stalled_stream(port, token))
            flooding = True
            payload = "x" * args.event_bytes
            for _ in range(max(1, args.events // 50)):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("POST", "/__test/event", body=json.dumps({"event": "crowd", "payload": payload, "count": 50}),
                             headers=token_headers(port, token))
                response = conn.getresponse()
                response.read()
                conn.close()
                if response.status == 404:
                    flooding = False
                    break
                peak_rss = max(peak_rss, rss_kb(proc.pid))
            for _ in range(20):
                time.sleep(0.25)
                peak_rss = max(peak_rss, rss_kb(proc.pid))
                if proc.poll() is not None:
                    not_measured_exit("silent crowd", f"kova exited with {proc.returncode} under the crowd")
        finally:
            stop.set()
            for s in held:
                s.close()
            end_process(proc, 30)

    peak_mb, rest_mb = peak_rss / 1024.0, rest_rss / 1024.0
    crowd_text = (f"crowd of {args.silent} silent connections and {args.streams} streams that do not read "
                  f"({'events pushed' if flooding else 'no test route: no events pushed'})")
    print(f"{crowd_text}: {len(latencies)} commands, slowest "
          f"{max(latencies) * 1e3 if latencies else float('nan'):.1f} ms, {len(unanswered)} unanswered")
    for failure in unanswered[:5]:
        print(f"  unanswered: {failure}", file=sys.stderr)
    verdicts = Verdicts()
    verdicts.at_most("silent crowd, peak RSS", peak_mb, "MB",
                     f"the same process at rest before the crowd, {figure_text(rest_mb, 'MB')}", RSS_BUDGET_MB)
    verdicts.at_most("silent crowd, commands unanswered", len(unanswered), "commands",
                     f"{len(latencies)} asked every half second", 0)
    if not latencies:
        verdicts.not_measured("silent crowd, command time", "no command was asked under the crowd")
    else:
        rest, crowd = statistics.median(rest_latencies), statistics.median(latencies)
        verdicts.ratio_at_most("silent crowd, median command time", crowd, rest,
                               f"the same command at rest before the crowd, {figure_text(rest * 1e3, 'ms')}; "
                               f"ours {figure_text(crowd * 1e3, 'ms')}", LATENCY_BUDGET_RATIO)
    return verdicts.exit_code()

if __name__ == "__main__":
    run_benchmark(main, "silent crowd")
