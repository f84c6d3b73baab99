#!/usr/bin/env bash
# Gives a command a private virtual X display (Xvfb) with a window manager (twm).
# Popup menus and windows on the desktop need both; the editor tests run under this.
#
#   tools/with-display.sh COMMAND [ARGS...]   run COMMAND on a display: the shared one named by
#                                             $RFENZO_DISPLAY_FILE while it is up, else a private
#                                             one removed afterwards
#   tools/with-display.sh --start FILE [--stop-run]
#                                             start a shared display and describe it in FILE; a
#                                             watchdog ends a display that stops answering, and with
#                                             --stop-run also the program that started it (the test
#                                             run, e.g. ctest), naming the display and the stage
#                                             ($RFENZO_TEST_STAGE) in one line on the run's output;
#                                             a start that fails leaves nothing running
#   tools/with-display.sh --stop FILE         stop the shared display FILE describes
set -uo pipefail

usage() { echo "usage: $0 COMMAND [ARGS...] | --start FILE [--stop-run] | --stop FILE" >&2; exit 2; }
[ $# -gt 0 ] || usage
probe="$(dirname "${BASH_SOURCE[0]}")/display_probe.py"

# Ends the server and the window manager of a display that did not start and waits until both have
# gone: a failed start leaves nothing running. Killed, not asked: a server or window manager that
# never came up may not heed a request either.
discard_display()
{
    local pid
    for pid in "$wm_pid" "$xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}

# Starts Xvfb on a free display and twm on it; sets display, xvfb_pid, wm_pid. Logs go to $1.
# On failure nothing of it runs on.
start_display()
{
    local logs="$1" number_pipe="$1/display" number=""
    xvfb_pid=""
    wm_pid=""
    # Xvfb writes its display's number once it accepts connections; a server that fails to start
    # closes the pipe unwritten. The limit only ends a hang.
    rm -f "$number_pipe"
    mkfifo "$number_pipe"
    Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$number_pipe" >"$logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 120 number <"$number_pipe"
    rm -f "$number_pipe"

    if [ -z "$number" ]; then
        echo "with-display: Xvfb did not start" >&2
        discard_display
        cat "$logs/xvfb.log" >&2
        return 1
    fi

    display=":$number"

    # A window manager must run before a program puts a window on the desktop. Its default
    # configuration asks for fonts a bare server lacks: use the server's built-in one. Nothing in it
    # may wait for a pointer: by default a window mapped without a position is placed by hand, and
    # twm holds the whole server until a button press that never comes, so every other client hangs.
    # Place such windows itself, honour a program's position, never grab the server for menus or
    # moves, and make no icon manager to place.
    {
        printf '%s "fixed"\n' TitleFont ResizeFont MenuFont IconFont IconManagerFont
        printf '%s\n' RandomPlacement 'UsePPosition "on"' NoGrabServer NoIconManagers
    } >"$logs/twmrc"
    DISPLAY="$display" LC_ALL=C twm -f "$logs/twmrc" >"$logs/twm.log" 2>&1 &
    wm_pid=$!

    local give_up=$((SECONDS + 120))
    while [ $SECONDS -lt $give_up ]; do
        python3 "$probe" wm-ready "$display" && return 0
        if ! kill -0 "$wm_pid" 2>/dev/null; then
            break
        fi
        sleep 0.025
    done

    echo "with-display: the window manager did not start" >&2
    discard_display
    cat "$logs/twm.log" >&2
    return 1
}

# True while process $1 runs (an ended one may wait a while for whoever reaps orphans).
is_running()
{
    local stat
    read -r stat 2>/dev/null </proc/"$1"/stat || return 1
    stat="${stat##*) }"
    [ "${stat%% *}" != Z ]
}

stop_pids()
{
    for pid in "$@"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
}

case "$1" in
    --start)
        [ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$3" = "--stop-run" ]; } || usage
        run_pid=""
        [ $# -eq 3 ] && run_pid="$PPID"
        logs="$(dirname "$2")/$(basename "$2").logs"
        mkdir -p "$logs"
        start_display "$logs" || { rm -rf "$logs"; exit 1; }
        # The watch is in place once it prints its process id, and it has written the display's file
        # by then: from then on it sees the display end, at any moment, as a display that was not
        # stopped (a display without its file is one being stopped).
        watchdog_pid="$(python3 "$probe" watch "$display" "$xvfb_pid" "$wm_pid" "$2" $run_pid \
            </dev/null 2>"$logs/watchdog.log")"
        if [ -z "$watchdog_pid" ]; then
            echo "with-display: the display's watchdog did not start" >&2
            rm -f "$2"
            discard_display
            cat "$logs/watchdog.log" >&2
            rm -rf "$logs"
            exit 1
        fi
        exit 0
        ;;
    --stop)
        [ $# -eq 2 ] || usage
        if [ -f "$2" ]; then
            read -r _ xvfb_pid wm_pid watchdog_pid <"$2"
            # The file goes first: the watchdog takes a display without one as being stopped.
            rm -f "$2"
            stop_pids "$watchdog_pid"
            for _ in $(seq 1 200); do
                is_running "$watchdog_pid" || break
                sleep 0.025
            done
            stop_pids "$wm_pid" "$xvfb_pid"
            rm -rf "$(dirname "$2")/$(basename "$2").logs"
        fi
        exit 0
        ;;
esac

# Listing test names needs no display.
for arg in "$@"; do
    [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

unset WAYLAND_DISPLAY

if [ -n "${RFENZO_DISPLAY_FILE:-}" ] && [ -f "$RFENZO_DISPLAY_FILE" ]; then
    read -r shared_display shared_pid _ <"$RFENZO_DISPLAY_FILE"
    if kill -0 "$shared_pid" 2>/dev/null; then
        export DISPLAY="$shared_display"
        exec "$@"
    fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/rfenzo-display.XXXXXX")"
xvfb_pid=""
wm_pid=""
trap 'stop_pids "$wm_pid" "$xvfb_pid"; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_display "$work" || exit 1
DISPLAY="$display" "$@"
