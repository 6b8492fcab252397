"""Ending and awaiting the processes a benchmark script starts, always with a bound: a
process that hangs is killed and reaped, and the script says so, instead of holding the
run until an outside limit ends it."""
import os
import signal
import subprocess
import threading


def end_process(proc, grace, sig=signal.SIGTERM):
    """Asks `proc` (a Popen) to end with `sig` (None: it ends by itself) unless it has
    ended, gives it `grace` seconds, then kills and reaps it. True when it ended within
    the grace."""
    if proc.poll() is not None:
        return True
    if sig is not None:
        proc.send_signal(sig)
    try:
        proc.wait(timeout=grace)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def wait4_within(pid, bound):
    """(wait status, resource usage) of the child `pid` once it has ended, or None when it
    ran past `bound` seconds and was killed. The wait itself blocks, so that a timed run
    ends on the exit and not on a polling step."""
    killed = threading.Event()

    def kill():
        killed.set()
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(bound, kill)
    timer.start()
    try:
        _, status, usage = os.wait4(pid, 0)
    finally:
        timer.cancel()
    return None if killed.is_set() else (status, usage)
