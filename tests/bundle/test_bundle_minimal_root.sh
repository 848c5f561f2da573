#!/usr/bin/env bash
# Proves that the carried folder (packaging/make_bundle.sh) runs on a bare
# Debian 12 system that has only what any desktop has and no Qt at all.
#
# A minimal root (debootstrap minbase, from the mirror apt uses here) gets the
# desktop packages listed below and nothing else; the folder is copied in as if
# from a removable drive and started by an ordinary user in a chroot, drawing on
# an Xvfb of the host. Driven with xdotool, it must show the create screen,
# create vault.lkwr beside itself, close, come back with the unlock screen,
# refuse a wrong password, and open the entry list with the right one. Where
# weston is installed, it must also come up on Wayland (headless weston) with
# the folder's Wayland plugins.
#
# Usage: test_bundle_minimal_root.sh [--build-dir DIR] [--bundle FOLDER | --exe PATH]
#   --build-dir DIR  where the cached root, the screenshots and a fresh bundle
#                    go (default: build/)
#   --bundle FOLDER  test this folder instead of making one
#   --exe PATH       make the folder around this already-built lockwren rather
#                    than building a Release one first
#
# Prints "SKIPPED: reason" and exits 0 where it cannot run (not root, tools or
# network missing, LOCKWREN_SKIP_BUNDLE_PROOF=1).
set -uo pipefail

src_dir=$(cd "$(dirname "$0")/../.." && pwd)
here="$src_dir/tests/bundle"
build_dir="$src_dir/build"
bundle=""
exe=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$2; shift 2 ;;
        --bundle) bundle=$(realpath "$2"); shift 2 ;;
        --exe) exe=$(realpath "$2"); shift 2 ;;
        *) echo "usage: $0 [--build-dir DIR] [--bundle FOLDER | --exe PATH]" >&2; exit 2 ;;
    esac
done
skip() { echo "SKIPPED: $*"; exit 0; }
fail() { echo "FAILED: $*" >&2; exit 1; }
log() { printf '[%4ds] %s\n' "$SECONDS" "$*"; }

[ "${LOCKWREN_SKIP_BUNDLE_PROOF:-0}" = 1 ] && skip "LOCKWREN_SKIP_BUNDLE_PROOF=1"
[ "$(uname -sm)" = "Linux x86_64" ] || skip "the bundle is for Linux x86_64 only"
[ "$(id -u)" = 0 ] || skip "making and entering a chroot needs root"
for tool in debootstrap chroot unshare mount Xvfb xdotool import compare python3 sha256sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (make deps installs it)"
done
unshare --mount --propagation private true 2>/dev/null ||
    skip "cannot make a mount namespace here (unshare --mount failed)"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

# What a Debian 12 desktop has, whatever its desktop environment: the X11 and
# Wayland client libraries, OpenGL/EGL through libglvnd and Mesa, fontconfig
# with a font, and the GLib and D-Bus libraries that every desktop toolkit and
# session links. Their own dependencies come along: Mesa brings some xcb
# extension libraries, and libxml2 with ICU. No Qt, OpenSSL or Argon2: neither
# minbase nor this list has them, so the folder must carry them.
desktop_packages=(
    libx11-6 libx11-xcb1 libxcb1
    libgl1 libegl1 libopengl0
    libwayland-client0 libwayland-cursor0 libwayland-egl1
    libxkbcommon0
    fontconfig fonts-dejavu-core libfontconfig1 libfreetype6 libpng16-16 libharfbuzz0b
    libglib2.0-0 libdbus-1-3
)
suite=bookworm
user_uid=1000

# The Debian mirror apt uses on this machine, from its sources, one-line or
# deb822 format.
apt_mirror() {
    python3 - "$suite" <<'EOF'
import glob, re, sys
suite = sys.argv[1]
def ok(uri):
    return re.match(r"https?://", uri) is not None
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
        if len(line) >= 3 and line[0] == "deb" and line[2] == suite and ok(line[1]):
            print(line[1]); sys.exit(0)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    try:
        text = open(path).read()
    except OSError:
        continue
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[:1].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if ("deb" in fields.get("types", []) and suite in fields.get("suites", [])
                and fields.get("enabled", ["yes"])[0].lower() != "no"):
            for uri in fields.get("uris", []):
                if ok(uri):
                    print(uri); sys.exit(0)
sys.exit(1)
EOF
}

work="$build_dir/bundle-proof"
cache="$work/cache"
root="$work/root"
shots="$work/screens"
mkdir -p "$cache" "$shots"

xvfb_pid=""
weston_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null
        sleep 0.5
        kill -9 "$app_pid" 2>/dev/null
    fi
    [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null
        wait "$weston_pid" 2>/dev/null
    fi
    # The mounts lived in the program's own mount namespace and went with it;
    # the root is removed only when nothing is mounted below it.
    if [ -d "$root" ] && ! grep -q " $root/" /proc/self/mountinfo; then
        rm -rf "$root"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- The minimal root, made once and cached ---------------------------------
key=$(printf '%s\n' "$suite" "${desktop_packages[@]}" "uid=$user_uid" | sha256sum | cut -c1-16)
tarball="$cache/root-$suite-$key.tar.gz"
rm -rf "$root"
if [ ! -f "$tarball" ]; then
    mirror=$(apt_mirror) || skip "no Debian $suite mirror among apt's sources"
    log "making a minimal $suite root from $mirror with: ${desktop_packages[*]}"
    fresh="$work/fresh-root"
    rm -rf "$fresh"
    # The desktop packages come in the same run, resolved by debootstrap; apt
    # in the root would fetch the package lists a second time.
    include=$(IFS=,; echo "${desktop_packages[*]}")
    # In a mount namespace of its own, so that a failed run cannot leave
    # /proc or /sys of the new root mounted on this machine.
    if ! unshare --mount --propagation private -- \
            debootstrap --variant=minbase --include="$include" "$suite" "$fresh" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
        tail -5 "$work/debootstrap.log"
        rm -rf "$fresh"
        skip "debootstrap could not make the root (no network?); see $work/debootstrap.log"
    fi
    chroot "$fresh" useradd --create-home --uid "$user_uid" desk || fail "cannot add the desktop user"
    chroot "$fresh" apt-get clean
    if chroot "$fresh" dpkg-query -W -f '${Package}\n' | grep -E '^(libqt|qt6|qt5)'; then
        rm -rf "$fresh"
        fail "the minimal root has Qt packages; it proves nothing"
    fi
    rm -rf "$fresh/var/lib/apt/lists"/*
    tar -C "$fresh" -cf - . | gzip -1 >"$tarball.part" && mv "$tarball.part" "$tarball"
    rm -rf "$fresh"
    log "cached $tarball ($(du -h "$tarball" | cut -f1))"
fi
mkdir -p "$root"
tar -C "$root" -xzf "$tarball" || fail "cannot unpack $tarball"
log "minimal root ready"

# --- The bundle ---------------------------------------------------------------
if [ -z "$bundle" ]; then
    log "making the bundle"
    "$src_dir/packaging/make_bundle.sh" ${exe:+--exe "$exe"} --dist "$work/dist" \
        >"$work/make_bundle.log" 2>&1 ||
        { tail -20 "$work/make_bundle.log"; fail "packaging/make_bundle.sh failed"; }
    bundle="$work/dist/Lockwren"
fi
[ -x "$bundle/lockwren" ] || fail "no program in $bundle"
[ -x "$bundle/lockwren-cli" ] || fail "no lockwren-cli in $bundle"
for f in man/man1/lockwren.1 man/man1/lockwren-cli.1 completions/lockwren-cli.bash \
    completions/_lockwren-cli completions/lockwren-cli.fish; do
    [ -s "$bundle/$f" ] || fail "no $f in $bundle"
done

# As if carried in on a removable drive, owned by the desktop user.
carried=/media/usb/Lockwren
mkdir -p "$root/media/usb"
cp -a "$bundle" "$root$carried"
rm -f "$root$carried/vault.lkwr"
chown -R "$user_uid:$user_uid" "$root$carried"
mkdir -p -m 0700 "$root/tmp/xdg-desk" && chown "$user_uid:$user_uid" "$root/tmp/xdg-desk"
mkdir -p "$root/tmp/.X11-unix"

# Every carried file must load with only the root's libraries besides its own.
missing=$(chroot "$root" bash -c "
    find '$carried' -type f \( -name lockwren -o -name lockwren-cli -o -name '*.so*' \) | while read -r f; do
        ldd \"\$f\" | sed -n \"s|^\t\(.*\) => not found|\$f: \1|p\"
    done")
[ -z "$missing" ] || { echo "$missing"; fail "libraries missing on the minimal root"; }
log "every carried file finds its libraries on the minimal root"

# --- The X server -----------------------------------------------------------
# Xvfb picks a free display itself and says which once it accepts clients, so
# that tests running side by side cannot take the same number. It does not
# reset when its last client leaves (a reset drops clients connecting then).
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ac -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
display=$(tr -dc 0-9 <"$work/display")
[ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start; see $work/xvfb.log"
export DISPLAY=":$display"

# --- Driving the program ----------------------------------------------------
launch_app() {  # launch_app RUNTIME_DIR NAME=VALUE...: the program in the root
    # The program is the process: unshare, bash, chroot and env each exec the
    # next, so this pid is the program's, and its mounts end with it.
    unshare --mount --propagation private -- bash -c '
        set -e
        root=$1 uid=$2 runtime=$3 program=$4
        shift 4
        mount -t proc proc "$root/proc"
        mount --bind /dev "$root/dev"
        mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
        mount --bind "$runtime" "$root/tmp/xdg-desk"
        exec chroot --userspec="$uid:$uid" "$root" env -i HOME=/home/desk USER=desk \
            LANG=C.UTF-8 PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/xdg-desk "$@" "$program"
    ' _ "$root" "$user_uid" "$1" "$carried/lockwren" "${@:2}" >>"$work/lockwren.log" 2>&1 &
    app_pid=$!
}

start_app() {
    launch_app "$root/tmp/xdg-desk" DISPLAY="$DISPLAY" XDG_SESSION_TYPE=x11
    window=""
    for _ in $(seq 1 200); do
        kill -0 "$app_pid" 2>/dev/null || { tail -20 "$work/lockwren.log"; fail "the program exited at start"; }
        window=$(xdotool search --onlyvisible --name '^Lockwren$' 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no Lockwren window appeared"
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    sleep 1.5  # first paint
}

shot() {  # shot NAME: the whole screen, as the user sees it
    import -display "$DISPLAY" -window root "$shots/$1.png" || fail "screenshot $1 failed"
}

# Pixels that differ between two screenshots.
differing() { compare -metric AE -fuzz 3% "$shots/$1.png" "$shots/$2.png" null: 2>&1 >/dev/null | cut -d' ' -f1; }

# shot_until NAME REF below|above N: takes NAME until it differs from REF in
# fewer (below) or more (above) than N pixels, for up to 30 s; the program may
# still be deriving a key. A blinking cursor accounts for a few dozen pixels.
shot_until() {
    local n
    for _ in $(seq 1 60); do
        shot "$1"
        n=$(differing "$2" "$1")
        case "$n" in '' | *[!0-9]*) n=-1 ;; esac
        if [ "$3" = below ]; then
            [ "$n" -ge 0 ] && [ "$n" -lt "$4" ] && return 0
        else
            [ "$n" -gt "$4" ] && return 0
        fi
        sleep 0.5
    done
    return 1
}

stop_app() {
    python3 "$here/close_window.py" "$window" || fail "cannot ask the window to close"
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not close"
    wait "$app_pid"
    local status=$?
    app_pid=""
    [ "$status" = 0 ] || { tail -20 "$work/lockwren.log"; fail "the program closed with status $status"; }
}

vault="$root$carried/vault.lkwr"
password='carried-Along-42'
: >"$work/lockwren.log"

log "first start: expecting the create screen"
start_app
shot 1-create
[ -e "$vault" ] && fail "a vault exists before one was created"
# The create screen leaves the keyboard with itself: Tab reaches the master
# password field, Tab again its confirmation, Return creates.
xdotool key --delay 80 Tab
xdotool type --delay 40 "$password"
xdotool key --delay 80 Tab
xdotool type --delay 40 "$password"
shot 2-create-filled
xdotool key Return
for _ in $(seq 1 300); do
    [ -f "$vault" ] && [ "$(stat -c %s "$vault")" = 91 ] && break
    sleep 0.1
done
[ -f "$vault" ] || fail "no vault.lkwr beside the program in $carried"
size=$(stat -c %s "$vault")
[ "$size" = 91 ] || fail "vault.lkwr has $size bytes, not 91"
[ "$(stat -c %u "$vault")" = "$user_uid" ] || fail "vault.lkwr is not the desktop user's"
log "vault.lkwr created beside the program: $carried/vault.lkwr, $size bytes"
# The filled-in fields alone change some 2,000 pixels; the entry list, most.
shot_until 3-entry-list-after-create 1-create above 20000 ||
    fail "the screen did not change after creating the vault"
sleep 1
shot 3-entry-list-after-create

# Which libraries the running program took from the system and which from the
# folder: the evidence for the split make_bundle.sh makes.
grep -o '/[^ ]*\.so[^ ]*' "/proc/$app_pid/maps" | sort -u | sed "s|^$root||" >"$work/mapped.txt"
log "libraries mapped from the system: $(grep -v "^$carried/" "$work/mapped.txt" | xargs -n1 basename | sort -u | tr '\n' ' ')"
log "libraries mapped from the folder: $(grep -c "^$carried/" "$work/mapped.txt")"
grep -q "^$carried/lib/libQt6Core.so.6$" "$work/mapped.txt" || fail "Qt was not taken from the folder"
# The root has more than the program needs (Mesa brings libxml2 and with it
# ICU): nothing the folder carries may have been taken from there instead.
for path in $(grep -v "^$carried/" "$work/mapped.txt"); do
    soname=$(readelf -d "$root$path" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
    [ -n "$soname" ] && [ -e "$root$carried/lib/$soname" ] &&
        fail "$soname was taken from the system although the folder carries it"
done

stop_app
log "closed cleanly"

# The command-line companion, by the same user on the vault beside it.
cli_out=$(printf '%s\n' "$password" | unshare --mount --propagation private -- bash -c '
    set -e
    mount -t proc proc "$1/proc"
    exec chroot --userspec="$2:$2" "$1" env -i HOME=/home/desk LANG=C.UTF-8 PATH=/usr/bin:/bin \
        "$3" ls
' _ "$root" "$user_uid" "$carried/lockwren-cli" 2>&1) ||
    fail "lockwren-cli ls failed on the minimal root: $cli_out"
[ -z "$cli_out" ] || fail "lockwren-cli ls listed something in a new vault: $cli_out"
log "lockwren-cli opened the vault beside it"
before=$(sha256sum <"$vault")

log "second start: expecting the unlock screen"
start_app
shot 4-unlock
[ "$(differing 1-create 4-unlock)" -gt 1000 ] || fail "the unlock screen looks like the create screen"
[ "$(differing 3-entry-list-after-create 4-unlock)" -gt 1000 ] || fail "the vault opened without a password"

xdotool type --delay 40 "not-the-password"
shot 4-unlock-typed
xdotool key Return
# The refusal empties the field and puts a line of text under it.
shot_until 5-wrong-password 4-unlock-typed above 200 || fail "no answer to a wrong password"
[ "$(differing 3-entry-list-after-create 5-wrong-password)" -gt 1000 ] ||
    fail "a wrong password opened the vault"

xdotool type --delay 40 "$password"
xdotool key Return
shot_until 6-entry-list-after-unlock 3-entry-list-after-create below 200 ||
    fail "after unlocking, the screen is not the entry list" \
        "($(differing 3-entry-list-after-create 6-entry-list-after-unlock) pixels differ)"
left=$(differing 3-entry-list-after-create 6-entry-list-after-unlock)
log "unlocked: the entry list is back ($left pixels differ from the first time)"
[ "$(sha256sum <"$vault")" = "$before" ] || fail "unlocking changed the vault"

stop_app
log "closed cleanly"

# --- Wayland, where a compositor is at hand ---------------------------------
# A headless weston, run as the desktop user so that the user in the root may
# use its socket; the runtime directory is the one the program is given.
if command -v weston >/dev/null && command -v setpriv >/dev/null; then
    log "third start, on Wayland (headless weston)"
    wl_dir="$work/wayland-runtime"
    rm -rf "$wl_dir"
    mkdir -m 0700 "$wl_dir"
    chown "$user_uid:$user_uid" "$wl_dir"
    setpriv --reuid="$user_uid" --regid="$user_uid" --clear-groups \
        env -i HOME="$wl_dir" XDG_RUNTIME_DIR="$wl_dir" PATH=/usr/bin:/bin \
        weston --debug --backend=headless-backend.so --use-pixman --socket=wayland-lw \
        --width=800 --height=600 --idle-time=0 >"$work/weston.log" 2>&1 &
    weston_pid=$!
    for _ in $(seq 1 100); do [ -S "$wl_dir/wayland-lw" ] && break; sleep 0.05; done
    [ -S "$wl_dir/wayland-lw" ] || fail "weston did not start; see $work/weston.log"
    launch_app "$wl_dir" WAYLAND_DISPLAY=wayland-lw QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland
    sleep 4
    kill -0 "$app_pid" 2>/dev/null || { tail -20 "$work/lockwren.log"; fail "the program did not stay up on Wayland"; }
    grep -o '/[^ ]*\.so[^ ]*' "/proc/$app_pid/maps" | sort -u | sed "s|^$root||" >"$work/mapped-wayland.txt"
    for plugin in platforms/libqwayland-generic.so wayland-shell-integration/libxdg-shell.so; do
        grep -qx "$carried/plugins/$plugin" "$work/mapped-wayland.txt" ||
            fail "the folder's $plugin was not loaded on Wayland"
    done
    # A picture is a bonus: the compositor's screenshooter may not work everywhere.
    if (cd "$wl_dir" && timeout 10 setpriv --reuid="$user_uid" --regid="$user_uid" --clear-groups \
            env XDG_RUNTIME_DIR="$wl_dir" WAYLAND_DISPLAY=wayland-lw weston-screenshooter) \
            >/dev/null 2>&1; then
        for f in "$wl_dir"/wayland-screenshot-*.png; do
            [ -f "$f" ] && mv "$f" "$shots/7-wayland-unlock.png"
        done
    fi
    # Wayland has no way to ask a window to close from outside.
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=""
    kill "$weston_pid"
    wait "$weston_pid" 2>/dev/null
    weston_pid=""
    log "the program ran on Wayland with the folder's plugins"
else
    log "weston is not installed: the Wayland start is not checked"
fi

log "screenshots in $shots"
echo "bundle proof: 1 passed, 0 failed"
