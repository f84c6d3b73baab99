"""The no-display case's script (no-display-host.sh) stopped while its display is up and while the
real host cycles after the display has gone: by SIGTERM, by SIGINT, and killed with its whole process
group as a test's time-out does. Each time, nothing it started runs on (the display's server, which
takes a process group of its own, among it) and nothing it wrote stays.

    no_display_interrupt_test.py SCRIPT HOST BUNDLE
"""
import os
import signal
import subprocess
import sys
import tempfile

# The modules it imports from the source tree leave no compiled copies there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_checks import (await_ends, become_subreaper, described, end_everything_below,  # noqa: E402
                            first_line, running_below)

script, host, bundle = sys.argv[1:4]
SKIPPED = 77

# A host that, asked for $RFENZO_STOP_AT (its first run, --info, while the display is up; or the
# cycles, once it has gone), tells the case so through the FIFO beside it and then cycles the real
# bundle for far longer than the case waits. Every other use is the real host's.
CYCLING_HOST = """#!/bin/sh
if [ "$2" = "$RFENZO_STOP_AT" ]; then
    echo cycling >"$(dirname "$0")/cycling"
    exec "{host}" "$1" --load-cycles 1000
fi
exec "{host}" "$@"
"""


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("rfenzo-no-display."))


def main():
    if not become_subreaper():
        print("FAILED: could not become the subreaper of the script's processes", file=sys.stderr)
        return 1
    failures = 0
    with tempfile.TemporaryDirectory(prefix="rfenzo-no-display-stop.") as work:
        wrapper = os.path.join(work, "host")
        with open(wrapper, "w") as text:
            text.write(CYCLING_HOST.replace("{host}", host))
        os.chmod(wrapper, 0o755)
        temporary = os.path.join(work, "tmp")
        os.mkdir(temporary)
        machine_tmp_before = leftovers("/tmp")
        rows = [(moment, stop_at, how)
                for moment, stop_at in (("while its display is up", "--info"), ("while the host cycles", "--load-cycles"))
                for how in ("SIGTERM", "SIGINT", "SIGKILL to its process group")]
        for moment, stop_at, how in rows:
            row = "stopped by %s %s" % (how, moment)
            cycling = os.path.join(work, "cycling")
            os.mkfifo(cycling)
            run = subprocess.Popen([script, wrapper, bundle], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, TMPDIR=temporary, RFENZO_STOP_AT=stop_at), start_new_session=True)
            try:
                said = first_line(cycling, 120)
                if said is None and run.wait() == SKIPPED:
                    print(run.stdout.read().decode().strip())
                    return SKIPPED
                problems = []
                started = [pid for pid, _ in running_below(run.pid)]
                if said != "cycling":
                    problems.append("the host never began its cycles within 120 s")
                elif how == "SIGTERM":
                    run.send_signal(signal.SIGTERM)
                elif how == "SIGINT":
                    run.send_signal(signal.SIGINT)
                else:
                    os.killpg(run.pid, signal.SIGKILL)
                try:
                    run.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    problems.append("it went on for 60 s")
                # Stopped, the script returns once all it started has ended. Killed, it cannot wait: the
                # kernel ends its private process namespace, and with it everything inside, just after.
                if how.startswith("SIGKILL"):
                    await_ends(started, 60)
                if run.returncode == 0:
                    problems.append("it ended as a success")
                left = running_below()
                if left:
                    problems.append("left running: " + described(left))
                written = leftovers(temporary) + [os.path.join("/tmp", name) for name in leftovers("/tmp")
                                                  if name not in machine_tmp_before]
                if written:
                    problems.append("left files: " + ", ".join(written))
                if problems:
                    failures += 1
                    print("FAILED: %s: %s\n%s" % (row, "; ".join(problems), run.stdout.read().decode()), file=sys.stderr)
                else:
                    print("%s: ended (%d), leaving nothing" % (row, run.returncode))
            finally:
                end_everything_below(run)
                os.remove(cycling)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
