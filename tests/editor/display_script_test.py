"""The editor tests' virtual display (tools/with-display.sh), run for real: Xvfb, twm and the watchdog.

    display_script_test.py CASE TOOL
"""
import contextlib
import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

# The modules it imports from the source tree leave no compiled copies there.
sys.dont_write_bytecode = True
tool = sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(tool)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import display_probe  # noqa: E402  (beside the tool)
from process_checks import (become_subreaper, described, end_everything_below, first_line,  # noqa: E402
                            is_gone, running_below)

MAP_NOTIFY = 19
STRUCTURE_NOTIFY_MASK = 1 << 17


class CaseFailure(Exception):
    pass


def fail(message):
    raise CaseFailure(message)


@contextlib.contextmanager
def judged_apart(failures):
    """Judges one row of a table on its own, so that a failing row hides none of the others; its
    failure is told at once and counted in FAILURES."""
    try:
        yield
    except CaseFailure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        failures.append(failure)


def fail_on(failures):
    if failures:
        fail("%d of the rows failed" % len(failures))


def read_display_file(path):
    with open(path) as description:
        display, xvfb_pid, _, _ = description.read().split()
    return display, int(xvfb_pid)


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


def start_in_a_run(display_file, environment):
    """A run that stands for ctest: it starts the display and then waits, as a run with its editor cases
    hung on the display would. Prints "started" once the start has returned."""
    return subprocess.Popen(["bash", "-c", '"$0" --start "$1" --stop-run && echo started && exec sleep 600',
                             tool, display_file],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, text=True)


def end_of(run, hang_limit):
    """Waits for the run to end: a run that missed its display's end goes on for its 600 s."""
    try:
        run.wait(timeout=hang_limit)
        return True
    except subprocess.TimeoutExpired:
        return False


def with_commands(work, environment, **scripts):
    """The environment with the given scripts found first on the PATH, under their names."""
    folder = tempfile.mkdtemp(dir=work, prefix="bin.")
    for name, text in scripts.items():
        path = os.path.join(folder, name)
        with open(path, "w") as script:
            script.write(text)
        os.chmod(path, 0o755)
    return dict(environment, PATH=folder + os.pathsep + environment["PATH"])


# A python3 before the real one: the display's watch (display_probe.py watch DISPLAY XVFB_PID ...) runs
# with a fault around it; every other use of python3 runs as it is. The fault's own waits are bounded
# only to end a hang.
WATCH_WITH_A_FAULT = """#!{python}
import os, select, signal, subprocess, sys
python = {python!r}
if sys.argv[2:3] != ["watch"]:
    os.execv(python, [python] + sys.argv[1:])
display, xvfb_pid = sys.argv[3], int(sys.argv[4])
with open({record!r}, "w") as record:
    record.write("%s %d\\n" % (display, xvfb_pid))


def await_end(pid):
    try:
        ended = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    select.select([ended], [], [], 60)


{fault}
"""

# The server ends before the watch starts.
SERVER_ENDS_BEFORE_THE_WATCH = """
os.kill(xvfb_pid, signal.SIGKILL)
await_end(xvfb_pid)
os.execv(python, [python] + sys.argv[1:])
"""

# The watch cannot start.
WATCH_FAILS = """
print("no watch today", file=sys.stderr)
sys.exit(1)
"""

# The server ends once the watch is in place, before the start has returned: the watch has the moment
# to itself, and the start returns (if the run still runs) only once the watch has dealt with it.
SERVER_ENDS_AS_THE_WATCH_STARTS = """
watch = subprocess.run([python] + sys.argv[1:], stdout=subprocess.PIPE, text=True)
if watch.returncode != 0 or not watch.stdout.strip():
    sys.exit(watch.returncode or 1)
os.kill(xvfb_pid, signal.SIGKILL)
await_end(int(watch.stdout))
sys.stdout.write(watch.stdout)
"""


def watch_with_a_fault(work, fault):
    """A python3 running the display's watch with FAULT; it records the display and its server's
    process in the file work/watched."""
    return WATCH_WITH_A_FAULT.format(python=sys.executable, record=os.path.join(work, "watched"), fault=fault)


NO_WINDOW_MANAGER = "#!/bin/sh\necho 'twm: no window manager today' >&2\nexit 1\n"


def a_display_that_stops_answering_ends_the_run_with_one_line(work):
    # A stopped server is a wedged one; a killed one has crashed, also in the moment after its watch
    # started and before the start returned.
    failures = []
    for fault, signal_number, as_the_watch_starts in (("a stopped display", signal.SIGSTOP, False),
                                                      ("a killed display", signal.SIGKILL, False),
                                                      ("a display killed as its watch starts", signal.SIGKILL, True)):
        with judged_apart(failures):
            display_file = os.path.join(work, "display-%d-%d" % (signal_number, as_the_watch_starts))
            environment = dict(os.environ, RFENZO_TEST_STAGE="Display check", RFENZO_DISPLAY_SILENCE_SECONDS="2")
            if as_the_watch_starts:
                environment = with_commands(work, environment,
                                            python3=watch_with_a_fault(work, SERVER_ENDS_AS_THE_WATCH_STARTS))
            xvfb_pid = None
            run = start_in_a_run(display_file, environment)
            started = time.monotonic()
            try:
                if as_the_watch_starts:
                    ended = end_of(run, 50)
                    with open(os.path.join(work, "watched")) as watched:
                        display, xvfb_pid = watched.read().split()
                        xvfb_pid = int(xvfb_pid)
                else:
                    if run.stdout.readline().strip() != "started":
                        fail("the display did not start")
                    display, xvfb_pid = read_display_file(display_file)
                    os.kill(xvfb_pid, signal_number)
                    started = time.monotonic()
                    # A caught end ends the run seconds after the 2 s silence.
                    ended = end_of(run, 50)
                if not ended:
                    fail("%s: the run went on for 50 s" % fault)
                expected = "The test display %s stopped answering during Display check; stopping the run.\n" % display
                output = run.stderr.read()
                if output != expected:
                    fail("%s: the run printed %r, not %r" % (fault, output, expected))
                # The watchdog ends the run only once the server has gone.
                if not is_gone(xvfb_pid):
                    fail("%s: its server was left running" % fault)
                if os.path.exists(display_file):
                    fail("%s: its file was left behind" % fault)
                print("%s: the run ended with the one line after %.1f s" % (fault, time.monotonic() - started))
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
                subprocess.run([tool, "--stop", display_file], check=True)
                if xvfb_pid is not None and not is_gone(xvfb_pid):
                    os.kill(xvfb_pid, signal.SIGKILL)
    fail_on(failures)


def a_start_that_fails_leaves_no_process_of_its_own(work):
    if not become_subreaper():
        fail("could not become the subreaper of the start's processes")
    failures = []
    no_watch = "with-display: the display's watchdog did not start"
    for fault, message, commands in (
            ("a window manager that cannot start", "with-display: the window manager did not start",
             {"twm": NO_WINDOW_MANAGER}),
            ("a watch that cannot start", no_watch, {"python3": watch_with_a_fault(work, WATCH_FAILS)}),
            ("a server that ends before its watch starts", no_watch,
             {"python3": watch_with_a_fault(work, SERVER_ENDS_BEFORE_THE_WATCH)})):
        with judged_apart(failures):
            display_file = os.path.join(work, "display-" + fault.replace(" ", "-"))
            environment = with_commands(work, dict(os.environ, RFENZO_TEST_STAGE="Display check"), **commands)
            run = start_in_a_run(display_file, environment)
            try:
                if not end_of(run, 50):
                    fail("%s: the start had not failed (or the run went on) after 50 s" % fault)
                output = run.stderr.read()
                if run.returncode == 0 or message not in output:
                    fail("%s: the start returned %d and printed %r, not a failure with %r"
                         % (fault, run.returncode, output, message))
                # The start waits for its processes to go before it fails: nothing may run on from here.
                left = running_below()
                if left:
                    fail("%s: the failed start left running: %s" % (fault, described(left)))
                if os.path.exists(display_file):
                    fail("%s: the failed start left the display's file" % fault)
                print("%s: the start failed and left nothing running" % fault)
            finally:
                end_everything_below(run)
                subprocess.run([tool, "--stop", display_file], check=True)
    fail_on(failures)


# A window manager that starts and never takes the display: the start waits for it. It says it has
# started through the FIFO named by $RFENZO_WM_STARTED.
WINDOW_MANAGER_THAT_NEVER_COMES_UP = """#!/bin/sh
echo started >"$RFENZO_WM_STARTED"
exec sleep 600
"""


def a_display_stopped_at_any_moment_leaves_nothing_of_its_own(work):
    if not become_subreaper():
        fail("could not become the subreaper of the display's processes")
    failures = []
    # (what is stopped, the signal, whether a shared display is started, whether the window manager comes up)
    for moment, signal_number, shared, window_manager_comes_up in (
            ("a shared display's start waiting for its window manager", signal.SIGTERM, True, False),
            ("a shared display's start waiting for its window manager", signal.SIGINT, True, False),
            ("a command's display waiting for its window manager", signal.SIGTERM, False, False),
            ("a command running on its display", signal.SIGTERM, False, True),
            ("a command running on its display", signal.SIGINT, False, True)):
        row = "%s, stopped by %s" % (moment, signal.Signals(signal_number).name)
        with judged_apart(failures):
            folder = tempfile.mkdtemp(dir=work, prefix="stopped.")
            temporary = os.path.join(folder, "tmp")
            os.mkdir(temporary)
            said = os.path.join(folder, "said")
            os.mkfifo(said)
            environment = dict(os.environ, TMPDIR=temporary, RFENZO_WM_STARTED=said)
            environment.pop("RFENZO_DISPLAY_FILE", None)
            if not window_manager_comes_up:
                environment = with_commands(folder, environment, twm=WINDOW_MANAGER_THAT_NEVER_COMES_UP)
            display_file = os.path.join(folder, "display")
            if shared:
                command = [tool, "--start", display_file]
            else:
                command = [tool, "sh", "-c", 'echo started >"$RFENZO_WM_STARTED"; exec sleep 600']
            run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment,
                                   text=True)
            try:
                if first_line(said, 50) != "started":
                    fail("%s: it never got there within 50 s" % row)
                run.send_signal(signal_number)
                if not end_of(run, 50):
                    fail("%s: it went on for 50 s" % row)
                if run.returncode == 0:
                    fail("%s: it ended as a success" % row)
                left = running_below()
                if left:
                    fail("%s: left running: %s" % (row, described(left)))
                files = [name for name in os.listdir(folder) if name not in ("tmp", "said") and not name.startswith("bin.")]
                files += [os.path.join("tmp", name) for name in os.listdir(temporary)]
                if files:
                    fail("%s: left files: %s" % (row, ", ".join(files)))
                print("%s: ended, leaving nothing" % row)
            finally:
                end_everything_below(run)
                subprocess.run([tool, "--stop", display_file], check=True)
    fail_on(failures)


cases = {
    "AWindowMappedWithoutAPositionLeavesTheDisplayAnswering":
        a_window_mapped_without_a_position_leaves_the_display_answering,
    "ADisplayThatStopsAnsweringEndsTheRunWithOneLine": a_display_that_stops_answering_ends_the_run_with_one_line,
    "AStartThatFailsLeavesNoProcessOfItsOwn": a_start_that_fails_leaves_no_process_of_its_own,
    "ADisplayStoppedAtAnyMomentLeavesNothingOfItsOwn": a_display_stopped_at_any_moment_leaves_nothing_of_its_own,
}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="rfenzo-display-test.") as directory:
        try:
            cases[sys.argv[1]](directory)
        except CaseFailure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            sys.exit(1)
