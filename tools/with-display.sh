#!/usr/bin/env bash
# Gives a command a private virtual X display (Xvfb) with a window manager (twm).
# Popup menus and windows on the desktop need both; the editor tests run under this.
#
#   tools/with-display.sh COMMAND [ARGS...]   run COMMAND on a display: the shared one named by
#                                             $RFENZO_DISPLAY_FILE while it is up, else a private
#                                             one removed afterwards
#   tools/with-display.sh --start FILE        start a shared display and describe it in FILE
#   tools/with-display.sh --stop FILE         stop the shared display FILE describes
set -uo pipefail

usage() { echo "usage: $0 COMMAND [ARGS...] | --start FILE | --stop FILE" >&2; exit 2; }
[ $# -gt 0 ] || usage

# Starts Xvfb on a free display and twm on it; sets display, xvfb_pid, wm_pid. Logs go to $1.
start_display()
{
    local logs="$1" number_file="$1/display"
    Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$number_file" >"$logs/xvfb.log" 2>&1 &
    xvfb_pid=$!

    for _ in $(seq 1 400); do
        [ -s "$number_file" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.025
    done

    if [ ! -s "$number_file" ]; then
        echo "with-display: Xvfb did not start" >&2
        cat "$logs/xvfb.log" >&2
        return 1
    fi

    display=":$(head -n 1 "$number_file")"

    # A window manager must run before a program puts a window on the desktop. Its default
    # configuration asks for fonts a bare server lacks: use the server's built-in one.
    printf '%s "fixed"\n' TitleFont ResizeFont MenuFont IconFont IconManagerFont >"$logs/twmrc"
    DISPLAY="$display" LC_ALL=C twm -f "$logs/twmrc" >"$logs/twm.log" 2>&1 &
    wm_pid=$!

    for _ in $(seq 1 200); do
        DISPLAY="$display" python3 -c "$window_manager_ready" && return 0
        if ! kill -0 "$wm_pid" 2>/dev/null; then
            break
        fi
        sleep 0.025
    done

    echo "with-display: the window manager did not start" >&2
    cat "$logs/twm.log" >&2
    return 1
}

# True once a window manager has announced itself on the display (it interns WM_STATE).
window_manager_ready='
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
ready = bool(display) and x.XInternAtom(display, b"WM_STATE", 1) != 0
if display:
    x.XCloseDisplay(display)
sys.exit(0 if ready else 1)
'

stop_pids()
{
    for pid in "$@"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
}

case "$1" in
    --start)
        [ $# -eq 2 ] || usage
        logs="$(dirname "$2")/$(basename "$2").logs"
        mkdir -p "$logs"
        start_display "$logs" || exit 1
        printf '%s %s %s\n' "$display" "$xvfb_pid" "$wm_pid" >"$2"
        exit 0
        ;;
    --stop)
        [ $# -eq 2 ] || usage
        if [ -f "$2" ]; then
            read -r _ xvfb_pid wm_pid <"$2"
            stop_pids "$wm_pid" "$xvfb_pid"
            rm -f "$2"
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
