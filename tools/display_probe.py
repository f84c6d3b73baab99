"""Looks at a virtual X display for tools/with-display.sh, speaking the X protocol on the display's
socket so that no look can hang: a display that accepts connections and never answers them (a
wedged server, or a client holding a server grab) is told apart from a working one by a time-out.

    display_probe.py wm-ready DISPLAY            exits 0 once a window manager runs on DISPLAY
    display_probe.py answers DISPLAY SECONDS     exits 0 when a new connection to DISPLAY answers
                                                 a request within SECONDS
    display_probe.py watch DISPLAY XVFB_PID WM_PID FILE [RUN_PID]
        watches a shared display until it is stopped (SIGTERM). Once the watch is in place it describes
        the display in FILE ("DISPLAY XVFB_PID WM_PID WATCH_PID") and prints the process id of the
        watch, which goes on in the background; it exits 1, printing nothing, when the server has
        ended or has not answered within the silence before the watch is in place. When the display
        stops answering (no answer for $RFENZO_DISPLAY_SILENCE_SECONDS, 25 by default) or its server
        ends, it ends the server and the window manager, removes FILE and, given the process of the
        test run that started the display, writes one line naming the display and the stage
        ($RFENZO_TEST_STAGE) to the run's error output and stops the run with what it runs. When the
        run ends without stopping the display, the display goes with it. (The line is written through
        a description of its own: a run whose output goes to a file opened without appending may
        write over it.)
"""
import ctypes
import os
import select
import signal
import socket
import struct
import sys
import time

GET_INPUT_FOCUS = struct.pack("<BxH", 43, 1)


def display_number(display):
    return int(display.lstrip(":").split(".")[0])


def connect(display, deadline):
    """A new connection whose set-up the server has answered, or None by the deadline."""
    path = "/tmp/.X11-unix/X%d" % display_number(display)
    for address in (path, "\0" + path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(max(0.0, deadline - time.monotonic()))
            sock.connect(address)
            # Little-endian client, protocol 11.0, no authorisation: the server runs without any.
            sock.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
            header = receive(sock, 8, deadline)
            if header is None or header[0] != 1:
                sock.close()
                return None
            if receive(sock, 4 * struct.unpack_from("<H", header, 6)[0], deadline) is None:
                sock.close()
                return None
            return sock
        except OSError:
            sock.close()
    return None


def receive(sock, count, deadline):
    data = b""
    while len(data) < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        sock.settimeout(remaining)
        try:
            chunk = sock.recv(count - len(data))
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def answers(display, seconds):
    deadline = time.monotonic() + seconds
    sock = connect(display, deadline)
    if sock is None:
        return False
    try:
        sock.sendall(GET_INPUT_FOCUS)
        return receive(sock, 32, deadline) is not None
    except OSError:
        return False
    finally:
        sock.close()


def window_manager_ready():
    """True once a window manager has announced itself on $DISPLAY (it interns WM_STATE)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(None)
    ready = bool(connection) and x.XInternAtom(connection, b"WM_STATE", 1) != 0
    if connection:
        x.XCloseDisplay(connection)
    return ready


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def send(pid, signal_number):
    try:
        os.kill(pid, signal_number)
    except (ProcessLookupError, PermissionError):
        pass


def open_pidfd(pid):
    try:
        return os.pidfd_open(pid)
    except OSError:  # already gone
        return None


def await_ends(pidfds, seconds=60.0):
    """Waits until each process has ended (a pidfd reads ready once its process has exited, reaped
    or not). The bound only keeps a process stuck in the kernel from holding the watchdog for good."""
    deadline = time.monotonic() + seconds
    pending = [fd for fd in pidfds if fd is not None]
    while pending and time.monotonic() < deadline:
        ready, _, _ = select.select(pending, [], [], max(0.0, deadline - time.monotonic()))
        pending = [fd for fd in pending if fd not in ready]


def detach(display_file, description):
    """Goes on in a child process, which writes the display's file (DESCRIPTION and its own process
    id) before anything else: the watch takes a display without a file as being stopped, so the file
    must exist from the moment it watches. The parent prints the child's process id once the file is
    there and exits, so that whoever started the watch knows it is in place once the command
    returns; it exits 1 without a word if the child could not write the file. The child's output
    goes where its error output goes."""
    sys.stdout.flush()
    written, tell_written = os.pipe()
    child = os.fork()
    if child:
        os.close(tell_written)
        if os.read(written, 1) != b"1":
            os._exit(1)
        print(child, flush=True)
        os._exit(0)
    os.close(written)
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    # Whole or not at all: a run reads the file while it is written.
    unfinished = "%s.%d" % (display_file, os.getpid())
    with open(unfinished, "w") as description_file:
        description_file.write("%s %d\n" % (description, os.getpid()))
    os.replace(unfinished, display_file)
    os.write(tell_written, b"1")
    os.close(tell_written)


def watch(display, xvfb_pid, wm_pid, display_file, run_pid):
    silence = float(os.environ.get("RFENZO_DISPLAY_SILENCE_SECONDS", "25"))
    stage = os.environ.get("RFENZO_TEST_STAGE") or "the test run"
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    # The run's own error output, opened while the run certainly lives: the line must reach whoever
    # watches the run, not this program's log.
    run_output, run_ended = sys.stderr.fileno(), None
    if run_pid:
        try:
            run_ended = os.pidfd_open(run_pid)
            run_output = os.open("/proc/%d/fd/2" % run_pid, os.O_WRONLY | os.O_APPEND)
        except OSError as error:
            print("watching the run %d: %s" % (run_pid, error), file=sys.stderr)
    # Both are watched from before the display is handed out, so that an end at any moment is seen.
    server_ended = open_pidfd(xvfb_pid)
    wm_ended = open_pidfd(wm_pid)
    sock = connect(display, time.monotonic() + silence) if server_ended is not None else None
    # A server that has gone or does not answer by now was never handed out: the start fails.
    if sock is None:
        print("the display %s ended or did not answer before its watch started" % display, file=sys.stderr)
        return 1
    detach(display_file, "%s %d %d" % (display, xvfb_pid, wm_pid))

    def end_display():
        # Killed, not asked: a stopped server or a window manager inside a grab would not answer.
        send(wm_pid, signal.SIGKILL)
        send(xvfb_pid, signal.SIGKILL)
        # A kill is only sent: a server with a large framebuffer takes a while to go. Whoever the run
        # tells next may start another display, so the run hears nothing until this one has gone.
        await_ends([server_ended, wm_ended])
        try:
            os.remove(display_file)
        except FileNotFoundError:
            pass

    # One request at a time: the next is sent a while after the last answer, and the display has
    # stopped answering when one goes unanswered for the whole silence.
    interval = min(5.0, silence / 4)
    asked_at = None
    next_ask = time.monotonic()
    while sock is not None:
        now = time.monotonic()
        if asked_at is None and now >= next_ask:
            try:
                sock.sendall(GET_INPUT_FOCUS)
            except OSError:
                break
            asked_at = now
        wake = asked_at + silence if asked_at is not None else next_ask
        watched = [sock, server_ended] + ([run_ended] if run_ended is not None else [])
        ready, _, _ = select.select(watched, [], [], max(0.0, wake - time.monotonic()))
        if run_ended in ready:
            end_display()
            return 0
        if server_ended in ready:
            break
        if sock in ready:
            try:
                if not sock.recv(4096):
                    break
            except OSError:
                break
            asked_at = None
            next_ask = time.monotonic() + interval
        elif asked_at is not None and time.monotonic() - asked_at >= silence:
            break

    # A display being stopped removes its file first: nothing to report then.
    if not os.path.exists(display_file):
        return 0
    end_display()
    if run_pid:
        os.write(run_output, ("The test display %s stopped answering during %s; stopping the run.\n"
                              % (display, stage)).encode())
        # The run first, so that it starts nothing more (terminated: a run started in the background
        # ignores interrupts), then what it was running, found while they were still its own.
        running = descendants(run_pid)
        send(run_pid, signal.SIGTERM)
        for pid in running:
            send(pid, signal.SIGTERM)
    return 1


def main(arguments):
    command = arguments[0] if arguments else ""
    if command == "wm-ready" and len(arguments) == 2:
        os.environ["DISPLAY"] = arguments[1]
        return 0 if window_manager_ready() else 1
    if command == "answers" and len(arguments) == 3:
        return 0 if answers(arguments[1], float(arguments[2])) else 1
    if command == "watch" and len(arguments) in (5, 6):
        run_pid = int(arguments[5]) if len(arguments) == 6 else 0
        return watch(arguments[1], int(arguments[2]), int(arguments[3]), arguments[4], run_pid)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
