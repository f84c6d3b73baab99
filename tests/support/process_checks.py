"""What the script tests see of the processes a script starts: what still runs below the test (which
becomes their subreaper, so that an orphan stays in sight), lines a FIFO is told, and processes ending.
Every bound on time only ends a hang."""
import ctypes
import os
import select
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import display_probe  # noqa: E402  (the tools' own reader of /proc)

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans below this process come to it, not to init: true once that holds."""
    return ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as command:
            return command.read().strip()
    except OSError:
        return None


def is_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def running_below(pid=None):
    """Every process running below PID (this process by default), as (pid, command) pairs."""
    below = []
    for child in display_probe.descendants(os.getpid() if pid is None else pid):
        name = name_of(child)
        if name is not None and not is_gone(child):
            below.append((child, name))
    return below


def described(processes):
    return ", ".join("%s (%d)" % (name, pid) for pid, name in processes)


def end_everything_below(run):
    """Kills RUN (a Popen) if it still runs, then whatever runs on below this process."""
    if run.poll() is None:
        run.kill()
        run.wait()
    for pid, _ in running_below():
        display_probe.send(pid, signal.SIGKILL)


def first_line(fifo, seconds):
    """The first line written to FIFO, or None once SECONDS have passed."""
    descriptor = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        deadline, received = time.monotonic() + seconds, b""
        while b"\n" not in received and time.monotonic() < deadline:
            ready, _, _ = select.select([descriptor], [], [], max(0.0, deadline - time.monotonic()))
            if ready:
                received += os.read(descriptor, 256)
        return received.decode().split("\n")[0] if b"\n" in received else None
    finally:
        os.close(descriptor)


def await_ends(pids, seconds):
    """Waits until each process has ended."""
    display_probe.await_ends([display_probe.open_pidfd(pid) for pid in pids], seconds)
