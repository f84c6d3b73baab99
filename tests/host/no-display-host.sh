#!/usr/bin/env bash
# A host whose environment names no display (DISPLAY unset: a headless render, a batch job) runs the
# bundle without connecting to any display: the display at ":0" may be someone else's, and its end
# would end the host. Runs with a display of this test's own at :0, whose server logs every connection
# (-audit 4), in private network, mount and process namespaces (unshare; without root, in a user
# namespace of its own) over a private /tmp.
#
#   no-display-host.sh HOST BUNDLE
#
# 1. rfenzo-host loads the bundle, renders a file through it and unloads it (--info, --render,
#    --content-library): no connection to :0 at all.
# 2. rfenzo-host loads, uses and unloads the module three times (--load-cycles 3); the display ends
#    after the first cycle: the host goes on and ends as it would have, every cycle reported.
#
# Exits 77 (skipped), saying why, where this machine gives no such namespaces. Whenever it ends,
# killed too, nothing it started runs on and nothing it wrote stays: every process it starts is in the
# private process namespace, which ends with its first process, and every file is in the private /tmp.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 HOST BUNDLE" >&2; exit 2; }
skipped=77

if [ "${RFENZO_NO_DISPLAY_INSIDE:-}" != 1 ]; then
    namespaces=(--net --mount --propagation private --pid --fork --kill-child --mount-proc)
    [ "$(id -u)" = 0 ] || namespaces=(--user --map-root-user "${namespaces[@]}")
    if ! refusal="$(unshare "${namespaces[@]}" true 2>&1)"; then
        echo "Skipped: this machine gives no private network, mount and process namespaces here (unshare ${namespaces[*]}: ${refusal:-refused})."
        exit $skipped
    fi
    host="$(realpath -e "$1")"
    bundle="$(realpath -e "$2")"
    # unshare stays the parent of the namespace's first process and waits for it, holding off
    # SIGTERM and SIGINT meanwhile: those are taken here, and end the namespace's first process, which
    # takes every other process of the namespace with it before unshare's wait for it returns.
    # unshare's own messages wait in a file without a name: shown once it ends by itself, dropped
    # when it is ended here (it then calls its child's SIGKILL a failure of its own).
    messages="$(mktemp)"
    exec 3>"$messages" 4<"$messages"
    rm -f "$messages"
    RFENZO_NO_DISPLAY_INSIDE=1 unshare "${namespaces[@]}" "$0" "$host" "$bundle" 5>&2 2>&3 3>&- 4<&- &
    inside=$!
    end_inside()
    {
        pkill -KILL -P "$inside" || kill -KILL "$inside" 2>/dev/null
        wait "$inside" 2>/dev/null || true
        exit "$1"
    }
    trap 'end_inside 143' TERM
    trap 'end_inside 130' INT
    status=0
    wait "$inside" || status=$?
    cat <&4 >&2
    exit $status
fi

# The first process of the private process namespace from here on; its error output is the script's.
exec 2>&5 5>&-
host="$1"
bundle="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A private /tmp: the server's socket, lock and keymap files, and this test's own, go there and end
# with the namespace. The host or the bundle may live under the machine's /tmp: what holds them is
# mounted back into the private one from the machine's, still reachable as the working directory.
cd /tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp
for path in "$host" "$bundle"; do
    case "$path" in
        /tmp/*)
            top="${path#/tmp/}"
            top="${top%%/*}"
            [ ! -e "/tmp/$top" ] || continue
            if [ -d "$top" ]; then mkdir "/tmp/$top"; else touch "/tmp/$top"; fi
            mount --rbind --no-canonicalize "$top" "/tmp/$top"
            ;;
    esac
done
cd /

work="$(mktemp -d /tmp/rfenzo-no-display.XXXXXX)"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" TMPDIR=/tmp
unset DISPLAY

# The server writes its display number to the FIFO once it accepts connections; a server that dies
# first closes it, and the read ends empty.
mkfifo "$work/ready"
Xvfb :0 -nolisten tcp -audit 4 -displayfd 3 3>"$work/ready" 2>"$work/server.log" &
server=$!
read -r number <"$work/ready" || true
[ "$number" = 0 ] || fail "the test's display did not start at :0: $(cat "$work/server.log")"

connections() { grep -c " connected from " "$work/server.log" || true; }

# A short stereo file to render.
python3 - "$work/in.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(48000)
    out.writeframes(b"".join(struct.pack("<hh", s, s) for s in
                             (int(8000 * math.sin(i * 0.05)) for i in range(24000))))
EOF

for run in "--info" "--render $work/in.wav $work/out.wav" "--content-library 1"; do
    # shellcheck disable=SC2086
    "$host" "$bundle" $run >"$work/run.log" 2>&1 || fail "rfenzo-host $run ended with $?: $(tail -5 "$work/run.log")"
    [ "$(connections)" = 0 ] || fail "rfenzo-host $run connected to :0 with DISPLAY unset ($(connections) connections)"
    echo "rfenzo-host $run: no connection to :0"
done

# The display goes away while the host runs: as soon as anything connects to it (a connection it
# would break), or else once the first cycle has ended. The watch signals the server only while it is
# unreaped: it is ended, and reaped, before the server is.
mkfifo "$work/server-lines"
tail -n 0 -F "$work/server.log" >"$work/server-lines" 2>/dev/null &
follower=$!
(grep -q -m 1 " connected from " <"$work/server-lines" && kill -TERM "$server") &
watch=$!
end_display()
{
    [ -n "$server" ] || return 0
    kill -TERM "$watch" "$follower" 2>/dev/null || true
    wait "$watch" "$follower" 2>/dev/null || true
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" || true
    server=""
}
mkfifo "$work/cycles"
"$host" "$bundle" --load-cycles 3 >"$work/cycles" 2>"$work/cycles.err" &
cycling=$!
exec 4<"$work/cycles"
seen=0
while read -r line <&4; do
    echo "$line" >>"$work/cycles.log"
    if [[ "$line" =~ ^cycle\ [0-9]+:\  ]]; then seen=$((seen + 1)); fi
    if [ "$seen" = 1 ]; then end_display; fi
done
exec 4<&-
status=0
wait "$cycling" || status=$?
end_display
[ "$status" = 0 ] || fail "rfenzo-host --load-cycles 3 ended with $status once the display at :0 went away: $(cat "$work/cycles.err")"
[ "$seen" = 3 ] || fail "rfenzo-host --load-cycles 3 reported $seen cycles: $(cat "$work/cycles.log" "$work/cycles.err")"
[ "$(connections)" = 0 ] || fail "rfenzo-host --load-cycles 3 connected to :0 with DISPLAY unset"
echo "rfenzo-host --load-cycles 3: outlived the display at :0, no connection to it"
