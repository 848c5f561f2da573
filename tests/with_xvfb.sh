#!/usr/bin/env bash
# Runs a command inside an X server of its own: a fresh Xvfb on a display
# number that the server picks itself (so that tests running side by side never
# share one), torn down by process id when the command ends.
set -u
runtime_dir=$(mktemp -d)
fifo="$runtime_dir/displayfd"
mkfifo "$fifo"
# -noreset: by default Xvfb resets when its last client leaves, and drops a
# client that connects during the reset (one that starts just as another ends).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -rf "$runtime_dir"
}
trap cleanup EXIT INT TERM
display=""
read -r -t 20 display <"$fifo" || true
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$runtime_dir"
unset WAYLAND_DISPLAY
"$@"
