#!/usr/bin/env bash
# A host whose environment names no display (DISPLAY unset: a headless render, a batch job) runs the
# bundle without connecting to any display: the display at ":0" may be someone else's, and its end
# would end the host. Runs in private network and mount namespaces (unshare: root or unprivileged
# user namespaces) with a display of this test's own at :0, in a fresh /tmp/.X11-unix, whose server
# logs every connection (-audit 4).
#
#   no-display-host.sh HOST BUNDLE
#
# 1. rfenzo-host loads the bundle, renders a file through it and unloads it (--info, --render,
#    --content-library): no connection to :0 at all.
# 2. rfenzo-host loads, uses and unloads the module three times (--load-cycles 3); the display ends
#    after the first cycle: the host goes on and ends as it would have, every cycle reported.
set -euo pipefail
host="$1"
bundle="$2"

if [ "${RFENZO_NO_DISPLAY_NAMESPACE:-}" != 1 ]; then
    exec env RFENZO_NO_DISPLAY_NAMESPACE=1 unshare --net --mount --propagation private "$0" "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/rfenzo-no-display.XXXXXX")"
server=""
helpers=()
cleanup()
{
    [ -z "$server" ] || kill -KILL "$server" 2>/dev/null || true
    ((${#helpers[@]} == 0)) || kill -KILL "${helpers[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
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
# would break), or else once the first cycle has ended.
end_display()
{
    [ -n "$server" ] || return 0
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" || true
    server=""
}
mkfifo "$work/server-lines"
# (Disowned: the shell need not report how they end.)
tail -n 0 -F "$work/server.log" >"$work/server-lines" 2>/dev/null &
helpers+=($!)
disown $!
(grep -q -m 1 " connected from " <"$work/server-lines" && kill -TERM "$server") &
helpers+=($!)
disown $!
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
[ "$status" = 0 ] || fail "rfenzo-host --load-cycles 3 ended with $status once the display at :0 went away: $(cat "$work/cycles.err")"
[ "$seen" = 3 ] || fail "rfenzo-host --load-cycles 3 reported $seen cycles: $(cat "$work/cycles.log" "$work/cycles.err")"
[ "$(connections)" = 0 ] || fail "rfenzo-host --load-cycles 3 connected to :0 with DISPLAY unset"
echo "rfenzo-host --load-cycles 3: outlived the display at :0, no connection to it"
