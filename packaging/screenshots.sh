#!/usr/bin/env bash
# Makes the README's screenshots (docs/screenshots/*.png) by driving the real
# program in an Xvfb of its own: the create screen; after a restart on a
# vault filled by an import, the unlock screen, the entry list, the entry
# dialog opened with Add, and the list with a search in progress. Openbox
# manages the windows there, so each one has its frame and title bar as on a
# desktop, and the pictures include them.
#
# Usage: packaging/screenshots.sh [PROGRAM]   (default: build/lockwren)
#
# As root, the program runs in a mount namespace of its own where the folder
# appears as /media/usb/Lockwren, so the path on the create screen is the same
# on every machine; otherwise it runs from a temporary folder.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$src_dir/build/lockwren}")
out="$src_dir/docs/screenshots"
[ -x "$program" ] || { echo "screenshots: no program at $program (make build first)" >&2; exit 1; }
for tool in Xvfb openbox xprop xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"

tmp=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
    # A killed process waits with a failing status; that must not cut this short.
    set +e
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
    if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# The program with its resources, as a user has it.
mkdir -p "$tmp/media/usb/Lockwren" "$tmp/runtime"
chmod 0700 "$tmp/runtime"
cp -a "$program" "$tmp/media/usb/Lockwren/lockwren"
prog_dir=$(dirname "$program")
for extra in assets lib plugins qt.conf; do
    [ -e "$prog_dir/$extra" ] && cp -a "$prog_dir/$extra" "$tmp/media/usb/Lockwren/"
done
if [ "$(id -u)" = 0 ] && [ -d /media ] && unshare --mount --propagation private true 2>/dev/null; then
    shown=/media/usb/Lockwren
    in_place=1
else
    shown="$tmp/media/usb/Lockwren"
    in_place=0
fi
vault="$tmp/media/usb/Lockwren/vault.lkwr"

# Xvfb picks a free display itself and says which once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ac 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
    [ -s "$tmp/display" ] && break
    sleep 0.05
done
display=$(tr -dc 0-9 <"$tmp/display")
[ -n "$display" ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/runtime" LANG=C.UTF-8
unset WAYLAND_DISPLAY

# Openbox with its stock configuration: an empty XDG_CONFIG_HOME keeps this
# user's own theme and settings out of the pictures. It is ready once it
# names itself on the root window.
mkdir -p "$tmp/config"
XDG_CONFIG_HOME="$tmp/config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { cat "$tmp/openbox.log" >&2; echo "screenshots: openbox did not start" >&2; exit 1; }

start_app() {
    if [ "$in_place" = 1 ]; then
        # unshare and bash exec onward, so the pid is the program's own.
        unshare --mount --propagation private -- bash -c \
            'mount --bind "$1/media" /media && exec "$2"' _ "$tmp" "$shown/lockwren" &
    else
        "$shown/lockwren" &
    fi
    app_pid=$!
    window=""
    for _ in $(seq 1 200); do
        window=$(xdotool search --onlyvisible --name '^Lockwren$' 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "screenshots: no Lockwren window" >&2; exit 1; }
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    sleep 1.5
}

stop_app() {
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

# The visible windows of the program with their frames, as one picture: the
# screen cut to the rectangle around them. xwininfo, since xdotool counts the
# offset inside the frame twice for a window that has one.
visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true; }
shot() {
    local x0=100000 y0=100000 x1=0 y1=0 w X Y WIDTH HEIGHT left right top bottom
    for w in $(visible_windows); do
        read -r X Y WIDTH HEIGHT < <(xwininfo -id "$w" | awk -F: '
            /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
            /^ *Width/ { w = $2 } /^ *Height/ { h = $2 } END { print x, y, w, h }')
        [ "$WIDTH" -gt 1 ] && [ "$HEIGHT" -gt 1 ] || continue
        # The frame's borders: left, right, top (with the title bar), bottom.
        left=0 right=0 top=0 bottom=0
        read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS 2>/dev/null |
            sed -n 's/.* = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p') ||
            true
        X=$((X - ${left:-0})) Y=$((Y - ${top:-0}))
        WIDTH=$((WIDTH + ${left:-0} + ${right:-0})) HEIGHT=$((HEIGHT + ${top:-0} + ${bottom:-0}))
        [ "$X" -lt "$x0" ] && x0=$X
        [ "$Y" -lt "$y0" ] && y0=$Y
        [ $((X + WIDTH)) -gt "$x1" ] && x1=$((X + WIDTH))
        [ $((Y + HEIGHT)) -gt "$y1" ] && y1=$((Y + HEIGHT))
    done
    [ "$x1" -gt 0 ] || { echo "screenshots: nothing visible for $1" >&2; exit 1; }
    import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$out/$1.png"
    echo "wrote docs/screenshots/$1.png"
}

password='correct horse 42'

# The vault shown is one in use: logins as an import from another manager
# brings them, each with the address its link column opens.
cat >"$tmp/logins.csv" <<'CSV'
title,username,password,url,notes,otp
Amazon,alice.smith@example.org,Vq7#mR2t!pLx9wKe,https://www.amazon.com/ap/signin,,
Credit Union,alice.smith,Tz4%hN8q@Wc3yBd6,https://banking.example-cu.org/login,"Card PIN is not kept here.",
Dropbox,alice@example.org,gS9&kF2m*Ht5rJ1v,https://www.dropbox.com/login,,
Fastmail,alice@example.org,Xw6!bQ3n#Lp8sD2z,https://app.fastmail.com/login,,
GitHub,alice-dev,Mh2$vR7k!Ye4tG9c,https://github.com/login,"Recovery codes: 3f9a-71c2 8d0e-44b1",otpauth://totp/GitHub:alice-dev?secret=JBSWY3DPEHPK3PXP&issuer=GitHub
GitLab,alice-dev,Pk8@wT3x%Na6fU1q,https://gitlab.com/users/sign_in,,
Home router,admin,Rc5*jV9m!Zs2hE7b,http://192.168.1.1,,
Netflix,alice@example.org,Dn3#yK8p@Bq5wF2h,https://www.netflix.com/login,,
Nextcloud,alice,Lf7!sM4t$Gx9cR3k,https://cloud.example.org,,
Wikipedia,AliceSmith,Hy2%qP6v#Jw8nT4d,https://en.wikipedia.org/wiki/Special:UserLogin,,
CSV

cli="$(dirname "$program")/lockwren-cli"
[ -x "$cli" ] || { echo "screenshots: no lockwren-cli beside $program" >&2; exit 1; }

start_app
shot create
# The create screen keeps the keyboard to itself: Tab reaches the master
# password field, Tab again its confirmation.
xdotool key --delay 80 Tab
xdotool type --delay 30 "$password"
xdotool key --delay 80 Tab
xdotool type --delay 30 "$password"
xdotool key Return
for _ in $(seq 1 300); do [ -s "$vault" ] && break; sleep 0.1; done
[ -s "$vault" ] || { echo "screenshots: the vault was not created" >&2; exit 1; }
sleep 1.5
stop_app

printf '%s\n' "$password" | "$cli" --vault "$vault" import csv "$tmp/logins.csv" >/dev/null

start_app
shot unlock
xdotool type --delay 30 "$password"
xdotool key Return
sleep 3
# The pointer goes where no row or button shows its hover look.
xdotool mousemove 1000 750
sleep 0.5
shot entry-list

# Add has no shortcut: it is clicked, the first button of the bottom row. The
# title field of the dialog has the keyboard; the tab order is Username,
# Password, Show, Generate, URL; Return saves.
add_entry() {  # add_entry TITLE USERNAME PASSWORD URL [SHOT]
    local dialog="" X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" 50 $((HEIGHT - 22)) click 1
    for _ in $(seq 1 50); do
        dialog=$(visible_windows | grep -vx "$window" | head -1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    if [ -z "$dialog" ]; then
        echo "screenshots: Add opened no dialog" >&2
        return 1
    fi
    xdotool mousemove 1000 750
    xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
    sleep 0.5
    xdotool type --delay 30 "$1"
    xdotool key --delay 80 Tab
    xdotool type --delay 30 "$2"
    xdotool key --delay 80 Tab
    xdotool type --delay 30 "$3"
    xdotool key --delay 80 Tab Tab Tab
    xdotool type --delay 30 "$4"
    sleep 0.5
    [ -n "${5:-}" ] && shot "$5"
    xdotool key Return
    for _ in $(seq 1 100); do
        visible_windows | grep -qx "$dialog" || return 0
        sleep 0.1
    done
    echo "screenshots: Return did not save the entry" >&2
    xdotool key Escape
    return 1
}

add_entry "Mastodon" "@alice@mastodon.social" "Wb4!tX7r#Qm2kZ9s" \
    "https://mastodon.social/auth/sign_in" entry-dialog
xdotool windowfocus "$window"
sleep 1

# A search in progress: a click in the search field, then a few letters.
xdotool mousemove --window "$window" 180 40 click 1
sleep 0.3
xdotool mousemove 1000 750
xdotool type --delay 120 "git"
sleep 1
shot entry-search
stop_app
