"""The editor tests' virtual display (tools/with-display.sh), run for real: Xvfb, twm and the watchdog.

    display_script_test.py CASE TOOL
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

tool = sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(tool)))
import display_probe  # noqa: E402  (beside the tool)

MAP_NOTIFY = 19
STRUCTURE_NOTIFY_MASK = 1 << 17


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def read_display_file(path):
    with open(path) as description:
        display, xvfb_pid, _, _ = description.read().split()
    return display, int(xvfb_pid)


def is_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def map_window_without_a_position(display, seconds):
    """Maps a bare window (no size or position hints); true once the window manager has mapped it."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 \
        + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]

    connection = x.XOpenDisplay(display.encode())
    if not connection:
        fail("could not open " + display)
    window = x.XCreateSimpleWindow(connection, x.XDefaultRootWindow(connection), 0, 0, 320, 200, 0, 0, 0)
    x.XSelectInput(connection, window, STRUCTURE_NOTIFY_MASK)
    x.XMapWindow(connection, window)
    x.XFlush(connection)

    event = (ctypes.c_long * 24)()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while x.XPending(connection) > 0:
            x.XNextEvent(connection, event)
            if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == MAP_NOTIFY:
                return True
        select.select([x.XConnectionNumber(connection)], [], [], max(0.0, deadline - time.monotonic()))
    return False


def a_window_mapped_without_a_position_leaves_the_display_answering(work):
    # By default twm places such a window by hand and holds the server until a button press.
    display_file = os.path.join(work, "display")
    # The watchdog would end a held server before this case has told what held it.
    subprocess.run([tool, "--start", display_file], check=True,
                   env=dict(os.environ, RFENZO_DISPLAY_SILENCE_SECONDS="600"))
    try:
        display, _ = read_display_file(display_file)
        # A server held for a button press never answers: each wait's bound is only a hang limit,
        # far above what a busy machine takes and far below the case's own time-out.
        mapped = map_window_without_a_position(display, 40.0)
        answered = display_probe.answers(display, 40.0)
        if not answered:
            fail("a new connection to %s got no answer within 40 s after a window was mapped without a"
                 " position (the window was %s)" % (display, "mapped" if mapped else "never mapped"))
        if not mapped:
            fail("the window manager did not map a window without a position within 40 s")
    finally:
        subprocess.run([tool, "--stop", display_file], check=True)


def a_display_that_stops_answering_ends_the_run_with_one_line(work):
    # The run stands for ctest: it starts the display and then waits, as a run with its editor cases
    # hung on the display would. A stopped server is a wedged one; a killed one has crashed.
    for fault, signal_number in (("stopped", signal.SIGSTOP), ("killed", signal.SIGKILL)):
        display_file = os.path.join(work, "display-" + fault)
        environment = dict(os.environ, RFENZO_TEST_STAGE="Display check", RFENZO_DISPLAY_SILENCE_SECONDS="2")
        xvfb_pid = None
        run = subprocess.Popen(["bash", "-c", '"$0" --start "$1" --stop-run && echo started && exec sleep 600',
                                tool, display_file],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, text=True)
        try:
            if run.stdout.readline().strip() != "started":
                fail("the display did not start")
            display, xvfb_pid = read_display_file(display_file)
            os.kill(xvfb_pid, signal_number)
            started = time.monotonic()
            # A run the watchdog misses goes on for its 600 s; a caught one ends seconds after the
            # 2 s silence.
            try:
                run.wait(timeout=50)
            except subprocess.TimeoutExpired:
                fail("the run went on for 50 s on a %s display" % fault)
            took = time.monotonic() - started
            expected = "The test display %s stopped answering during Display check; stopping the run.\n" % display
            output = run.stderr.read()
            if output != expected:
                fail("a %s display: the run printed %r, not %r" % (fault, output, expected))
            # The watchdog ends the run only once the server has gone.
            if not is_gone(xvfb_pid):
                fail("a %s display's server was left running" % fault)
            if os.path.exists(display_file):
                fail("a %s display's file was left behind" % fault)
            print("%s display: the run ended after %.1f s" % (fault, took))
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
            subprocess.run([tool, "--stop", display_file], check=True)
            if xvfb_pid is not None and not is_gone(xvfb_pid):
                os.kill(xvfb_pid, signal.SIGKILL)


cases = {
    "AWindowMappedWithoutAPositionLeavesTheDisplayAnswering":
        a_window_mapped_without_a_position_leaves_the_display_answering,
    "ADisplayThatStopsAnsweringEndsTheRunWithOneLine": a_display_that_stops_answering_ends_the_run_with_one_line,
}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="rfenzo-display-test.") as directory:
        cases[sys.argv[1]](directory)
