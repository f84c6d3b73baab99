# Sourced by the test scripts.
# kill_tree PID: kills process PID and everything below it. Each is stopped before its children are
# looked for, so none starts another unseen (a display server runs its keymap compiler through a
# shell of its own), and killed only after them, so none of theirs is reaped, and its number freed,
# while it is signalled.
kill_tree()
{
    local child
    kill -STOP "$1" 2>/dev/null || return 0
    for child in $(ps -o pid= --ppid "$1"); do
        kill_tree "$child"
    done
    kill -KILL "$1" 2>/dev/null
}
