#!/usr/bin/env bash
# Gives a command a private virtual X display (Xvfb) with a window manager (twm).
# Popup menus and windows on the desktop need both; the editor tests run under this.
#
#   tools/with-display.sh COMMAND [ARGS...]   run COMMAND on a display: the shared one named by
#                                             $RFENZO_DISPLAY_FILE while it is up, else a private
#                                             one removed afterwards; stopped (SIGTERM, SIGINT), it
#                                             ends COMMAND and its display and leaves no file
#   tools/with-display.sh --start FILE [--stop-run]
#                                             start a shared display and describe it in FILE; a
#                                             watchdog ends a display that stops answering, and with
#                                             --stop-run also the program that started it (the test
#                                             run, e.g. ctest), naming the display and the stage
#                                             ($RFENZO_TEST_STAGE) in one line on the run's output;
#                                             a start that fails or is stopped (SIGTERM, SIGINT)
#                                             leaves nothing running and no file
#   tools/with-display.sh --stop FILE         stop the shared display FILE describes
set -uo pipefail

usage() { echo "usage: $0 COMMAND [ARGS...] | --start FILE [--stop-run] | --stop FILE" >&2; exit 2; }
[ $# -gt 0 ] || usage
probe="$(dirname "${BASH_SOURCE[0]}")/display_probe.py"
. "$(dirname "${BASH_SOURCE[0]}")/kill-tree.sh"

# A stop (SIGTERM, SIGINT) while a display starts is only noted, and taken at the next step: by then
# whatever was started last has its process id recorded, so nothing started goes unnamed.
stopped_by=""
note_stops() { trap 'stopped_by=143' TERM; trap 'stopped_by=130' INT; }

# The parent of process $1, while it runs or waits to be reaped.
parent_of()
{
    local stat
    read -r stat 2>/dev/null </proc/"$1"/stat || return 1
    stat="${stat##*) }"
    stat="${stat#* }"
    echo "${stat%% *}"
}

# Signals each process that is still a child of this shell, not yet reaped: the shell reaps a child
# that ends of its own accord at any moment, and its number may then be another process's.
signal_children()
{
    local signal="$1" pid
    shift
    for pid in "$@"; do
        [ -n "$pid" ] && [ "$(parent_of "$pid")" = $$ ] && kill "-$signal" "$pid" 2>/dev/null
    done
}

# Ends the server and the window manager of a display that did not start and waits until both have
# gone: a failed start leaves nothing running. Killed, not asked: a server or window manager that
# never came up may not heed a request either.
discard_display()
{
    local pid
    for pid in "$wm_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && [ "$(parent_of "$pid")" = $$ ] || continue
        kill_tree "$pid"
        wait "$pid" 2>/dev/null
    done
    # Reaped: their numbers may be another process's from now on.
    wm_pid=""
    xvfb_pid=""
}

# Starts Xvfb on a free display and twm on it; sets display, xvfb_pid, wm_pid. Logs go to $1.
# On failure, or once stopped, nothing of it runs on.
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

    if [ -n "$stopped_by" ]; then
        discard_display
        return 1
    fi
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
        if [ -n "$stopped_by" ]; then
            discard_display
            return 1
        fi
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

# Asks process $1 to end if it is still the program named $2 (the number of one that has gone may be
# another process's).
stop_named()
{
    local name
    [ -n "$1" ] && read -r name 2>/dev/null </proc/"$1"/comm && [ "$name" = "$2" ] && kill "$1" 2>/dev/null
}

# Stops the watchdog of the shared display FILE describes, if it runs, and waits until it has gone.
# The file goes first: the watchdog takes a display without one as being stopped.
stop_watchdog()
{
    local watchdog_pid=""
    [ -f "$1" ] && read -r _ _ _ watchdog_pid <"$1"
    rm -f "$1"
    [ -n "$watchdog_pid" ] || return 0
    stop_named "$watchdog_pid" python3
    for _ in $(seq 1 200); do
        is_running "$watchdog_pid" || break
        sleep 0.025
    done
}

case "$1" in
    --start)
        [ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$3" = "--stop-run" ]; } || usage
        run_pid=""
        [ $# -eq 3 ] && run_pid="$PPID"
        logs="$(dirname "$2")/$(basename "$2").logs"
        note_stops
        mkdir -p "$logs"
        start_display "$logs" || { rm -rf "$logs"; exit "${stopped_by:-1}"; }
        # The watch is in place once it prints its process id, and it has written the display's file
        # by then: from then on it sees the display end, at any moment, as a display that was not
        # stopped (a display without its file is one being stopped). A display that ends meanwhile
        # has the watch stop the run, this start with it: the shell's own notice of the server's end
        # is no line of the run's.
        { watchdog_pid="$(python3 "$probe" watch "$display" "$xvfb_pid" "$wm_pid" "$2" $run_pid \
            </dev/null 2>"$logs/watchdog.log")"; } 2>/dev/null
        if [ -z "$watchdog_pid" ] || [ -n "$stopped_by" ]; then
            stop_watchdog "$2"
            discard_display
            if [ -z "$stopped_by" ]; then
                echo "with-display: the display's watchdog did not start" >&2
                cat "$logs/watchdog.log" >&2
            fi
            rm -rf "$logs"
            exit "${stopped_by:-1}"
        fi
        exit 0
        ;;
    --stop)
        [ $# -eq 2 ] || usage
        if [ -f "$2" ]; then
            read -r _ xvfb_pid wm_pid _ <"$2"
            stop_watchdog "$2"
            stop_named "$wm_pid" twm
            stop_named "$xvfb_pid" Xvfb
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
command_pid=""
# Stopped at any moment, it ends the command (which, run in the background, ignores interrupts), then
# the display, and leaves no file.
end_private_display()
{
    if [ -n "$command_pid" ]; then
        signal_children TERM "$command_pid"
        wait "$command_pid" 2>/dev/null
    fi
    signal_children TERM "$wm_pid" "$xvfb_pid"
    wait 2>/dev/null
    rm -rf "$work"
}
trap end_private_display EXIT
note_stops

start_display "$work" || exit "${stopped_by:-1}"
[ -z "$stopped_by" ] || exit "$stopped_by"
# Nothing in the folder is read again: a run killed outright, as a test's time-out does, leaves none.
rm -rf "$work"
# In the background, so that a stop is taken at once (it ends the wait) rather than once the command
# has ended.
DISPLAY="$display" "$@" <&0 &
command_pid=$!
status=0
[ -n "$stopped_by" ] || wait "$command_pid" || status=$?
[ -z "$stopped_by" ] || exit "$stopped_by"
command_pid=""
exit $status
