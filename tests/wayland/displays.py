"""The displays the desktop tests run the program on, and what they share.

  xvfb    Qt's X11 platform on an Xvfb of its own; clipboard read with xclip;
  sway    sway's headless backend, everything run as the unprivileged user
          `nobody` (sway refuses root) with its own XDG_RUNTIME_DIR;
  sway-ext  the same sway, the program connected through a proxy that offers
          the ext data-control protocol in place of the wlroots one;
  weston  weston's X11 backend inside an Xvfb (it has a seat with a keyboard);
  weston-xwayland  the same weston, the program on its XWayland (Qt's X11
          platform), the clipboard read on the Wayland side.
  gnome   GNOME's compositor (mutter) nested in an Xvfb, run as `nobody`, the
          program started as GNOME's launcher starts it (Qt picks Wayland);
          the clipboard read from Wayland and from mutter's Xwayland;
  gnome-wayland  the same, with the user forcing QT_QPA_PLATFORM=wayland.
"""

import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, prepare_app_dir, start, wait_for  # noqa: E402
from ext_only_proxy import ExtOnlyProxy  # noqa: E402
from virtual_pointer import VirtualPointer  # noqa: E402

UNPRIVILEGED = "nobody"


def run_as_unprivileged_user(script, argv):
    """sway will not run as root: runs `script` again as `nobody`, in a folder
    of its own, and exits with its status. argv is the script's arguments:
    KIND PROGRAM VAULT_TOOL and the rest."""
    user = pwd.getpwnam(UNPRIVILEGED)
    home = tempfile.mkdtemp(prefix="lockwren-sway-")
    # Copies that the user can read wherever the checkout lies (/root, say).
    here = os.path.dirname(os.path.abspath(__file__))
    for sub, name in (("wayland", os.path.basename(script)), ("wayland", "displays.py"),
                      ("wayland", "virtual_pointer.py"), ("wayland", "ext_only_proxy.py"),
                      ("e2e", "harness.py")):
        os.makedirs(os.path.join(home, "tests", sub), exist_ok=True)
        shutil.copy2(os.path.join(here, "..", sub, name), os.path.join(home, "tests", sub))
    kind, program, vault_tool, *rest = argv
    program = prepare_app_dir(program, os.path.join(home, "build"))
    vault_tool = shutil.copy2(vault_tool, os.path.join(home, "build"))
    for root, dirs, files in os.walk(home):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, user.pw_uid, user.pw_gid)
    env = dict(os.environ, HOME=home, USER=UNPRIVILEGED, LOCKWREN_JOURNEY_HOME=home)
    copy = os.path.join(home, "tests", "wayland", os.path.basename(script))
    cmd = ["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid),
           "--clear-groups", "--inh-caps=-all", sys.executable, copy, kind, program,
           vault_tool, *rest]
    status = subprocess.call(cmd, env=env)
    shutil.rmtree(home, ignore_errors=True)
    sys.exit(status)


def tree_nodes(node):
    """Every node of a sway tree (swaymsg -t get_tree)."""
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from tree_nodes(child)


class Display:
    """Starts the display, reads the clipboard, moves the keyboard focus."""

    def __init__(self, work):
        self.work = work
        self.env = {}
        self.taker = None

    def start_xvfb(self):
        r, w = os.pipe()
        # -noreset: by default Xvfb resets when its last client leaves (the
        # accessibility bus launcher leaves early), and drops a client that
        # connects during the reset, so that the program fails to start.
        start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-ac", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        return ":" + number

    def input_event(self):
        """Wayland ties a new selection to a recent real input event."""

    def focus_program(self, ui):
        """A compositor gives a new window the focus by itself."""

    def paste(self, mime=None):
        raise NotImplementedError

    def types(self):
        raise NotImplementedError


class X11(Display):
    def start(self):
        self.env = {"DISPLAY": self.start_xvfb(), "QT_QPA_PLATFORM": "xcb"}
        os.environ.update(self.env)
        os.environ.pop("WAYLAND_DISPLAY", None)

    def _xclip(self, target=None):
        cmd = ["xclip", "-o", "-selection", "clipboard"] + (["-t", target] if target else [])
        r = subprocess.run(cmd, capture_output=True, timeout=5)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def paste(self, mime=None):
        return self._xclip(mime)

    def types(self):
        return [t for t in (self._xclip("TARGETS") or "").split()
                if t not in ("TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS")]

    def copy_foreign(self, text):
        p = start(["xclip", "-i", "-selection", "clipboard", "-loops", "0"],
                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(text.encode())
        p.stdin.close()
        wait_for("the foreign copy", lambda: self.paste() == text, timeout=5)

    def focus_elsewhere(self):
        from Xlib import X, display
        self.dpy = display.Display()
        screen = self.dpy.screen()
        self.window = screen.root.create_window(0, 0, 300, 200, 0, screen.root_depth,
                                                X.InputOutput, X.CopyFromParent)
        self.window.map()
        self.dpy.sync()
        time.sleep(0.2)
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.dpy.sync()

    def focus_program(self, ui):
        # No window manager on this X server: the test hands out the focus.
        wait_for("the program's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(ui.process.pid), "--name",
             "^Lockwren$", "windowfocus", "--sync"], capture_output=True).returncode == 0)

    def focus_back(self, ui):
        self.window.destroy()
        self.dpy.close()
        self.focus_program(ui)


class Wayland(Display):
    def paste(self, mime=None):
        cmd = ["wl-paste", "-n"] + (["-t", mime] if mime else [])
        try:
            r = subprocess.run(cmd, capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def types(self):
        try:
            r = subprocess.run(["wl-paste", "-l"], capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return []
        return r.stdout.split() if r.returncode == 0 else []

    def copy_foreign(self, text):
        start(["wl-copy", "--", text], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the foreign copy", lambda: self.paste() == text, timeout=10)

    def focus_elsewhere(self):
        self.taker = start(self.taker_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def focus_back(self, ui):
        self.taker.terminate()
        self.taker.wait()


class Sway(Wayland):
    # Without a command foot runs $SHELL, else the login shell; where SHELL is
    # unset that is `nobody`'s nologin, which ends at once and takes foot's
    # window with it.
    taker_cmd = ["foot", "sleep", "infinity"]
    config = []

    def start(self):
        runtime = os.path.join(self.work, "xdg")
        os.mkdir(runtime, 0o700)
        conf = os.path.join(self.work, "sway.conf")
        with open(conf, "w") as f:
            f.write("\n".join(["output HEADLESS-1 resolution 1280x800", *self.config]) + "\n")
        os.environ.update(XDG_RUNTIME_DIR=runtime, WLR_BACKENDS="headless",
                          WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        os.environ.pop("DISPLAY", None)
        start(["sway", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = wait_for("sway's socket", lambda: next(
            (n for n in sorted(os.listdir(runtime)) if n.startswith("wayland-")
             and not n.endswith(".lock")), None))
        self.env = {"WAYLAND_DISPLAY": name, "QT_QPA_PLATFORM": "wayland"}
        os.environ.update(self.env)
        os.environ["SWAYSOCK"] = wait_for("sway's IPC socket", lambda: next(
            (os.path.join(runtime, n) for n in os.listdir(runtime) if n.startswith("sway-ipc")),
            None))
        # The other client's first start builds font caches; done here, its
        # later starts take the focus in a fraction of the clearing delay.
        self.focus_elsewhere()
        self.taker.terminate()
        self.taker.wait()

    def input_event(self):
        subprocess.run(["wtype", "-k", "Shift_L"], check=True)

    def focused_pid(self):
        """The process whose window has sway's focus, or None."""
        r = subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True, text=True)
        return next((n.get("pid") for n in tree_nodes(json.loads(r.stdout or "{}"))
                     if n.get("focused")), None)

    def focus_elsewhere(self):
        # Qt also takes its window as inactive when the keyboard wtype made
        # goes away, so the program's word alone does not show that the other
        # client has the focus; on a loaded machine that client may take
        # seconds to show its window.
        super().focus_elsewhere()

        def taken():
            check(self.taker.poll() is None,
                  "the other client (%s) ended with status %r before it took the focus"
                  % (" ".join(self.taker_cmd), self.taker.returncode))
            return self.focused_pid() == self.taker.pid
        wait_for("the other client's window to have sway's focus", taken, timeout=30,
                 interval=0.2)

    def focus_program(self, ui):
        # sway hands the focus back when the other client closes; on a loaded
        # machine that can come late, and a user would click the window, as
        # swaymsg does. When the keyboard wtype made went away while the
        # window had the focus, Qt took the window as inactive though sway
        # still has it focused, and nothing tells Qt otherwise until the focus
        # moves: a trip to another workspace and back, as a user might make.
        asked = [time.monotonic()]

        def focused():
            if window_active(ui):
                return True
            subprocess.run(["swaymsg", '[title="^Lockwren$"] focus'], capture_output=True)
            if time.monotonic() - asked[0] > 3:
                subprocess.run(["swaymsg", "workspace away"], capture_output=True)
                time.sleep(0.3)
                subprocess.run(["swaymsg", "workspace back_and_forth"], capture_output=True)
                asked[0] = time.monotonic()
            return False
        try:
            wait_for("the program's window to have the focus", focused, timeout=30, interval=0.5)
        except AssertionError:
            self.report_focus(ui)
            raise

    def report_focus(self, ui):
        """What sway and the program say about the focus, for a failed wait."""
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True,
                                         text=True).stdout or "{}")
        for n in tree_nodes(tree):
            if n.get("pid") or n.get("focused"):
                print("sway: %r pid=%r focused=%r app_id=%r" % (
                    n.get("name"), n.get("pid"), n.get("focused"), n.get("app_id")))
        print("seats:", subprocess.run(["swaymsg", "-t", "get_seats"], capture_output=True,
                                       text=True).stdout)
        print("program alive:", ui.process.poll() is None)
        started = time.monotonic()
        try:
            app = ui.app()
            states = [app.getChildAtIndex(i).getState().getStates()
                      for i in range(app.childCount)]
            print("program windows' states:", states)
        except Exception as e:
            print("AT-SPI:", repr(e))
        print("AT-SPI answered in %.1f s" % (time.monotonic() - started))

    def focus_back(self, ui):
        super().focus_back(ui)
        self.focus_program(ui)

    def close_main_window(self, process):
        """The request a close button drawn by the compositor sends (xdg_toplevel.close)."""
        subprocess.run(["swaymsg", '[pid=%d title="^Lockwren$"] kill' % process.pid],
                       check=True, capture_output=True)

    def click_close_button(self, process):
        """A click on the close button that Qt draws in the window's own title bar
        (client-side decorations, as on GNOME; needs `border csd` in `config`)."""
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], check=True,
                                         capture_output=True, text=True).stdout)
        rect = next(n["rect"] for n in tree_nodes(tree)
                    if n.get("pid") == process.pid and n.get("name") == "Lockwren")
        # Where Qt's default decoration puts its close button.
        x, y = rect["x"] + rect["width"] - 19, rect["y"] + 15
        pointer = VirtualPointer()
        try:
            pointer.click(x, y, tree["rect"]["width"], tree["rect"]["height"])
        finally:
            pointer.close()


class SwayExt(Sway):
    """sway as the program sees it through ExtOnlyProxy: a compositor with the
    ext data-control protocol only. The test's own tools talk to sway itself."""

    def start(self):
        super().start()
        self.proxy = ExtOnlyProxy(os.environ["XDG_RUNTIME_DIR"], self.env["WAYLAND_DISPLAY"])
        self.program_env = {"WAYLAND_DISPLAY": self.proxy.name}


class Weston(Wayland):
    taker_cmd = ["weston-terminal"]

    extra = []

    def start(self):
        runtime = os.path.join(self.work, "xdg")
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        x_display = self.start_xvfb()
        self.x_env = dict(os.environ, DISPLAY=x_display)
        self.log = os.path.join(self.work, "weston.log")
        start(["weston", "--backend=x11-backend.so", "--socket=wl-journey", "--width=1200",
               "--height=760", "--idle-time=0", "--log=" + self.log, *self.extra],
              env=self.x_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(runtime, "wl-journey")))
        self.env = {"WAYLAND_DISPLAY": "wl-journey", "QT_QPA_PLATFORM": "wayland"}
        os.environ.update(self.env)
        os.environ.pop("DISPLAY", None)

    def input_event(self):
        # weston's seat is fed by the X server it runs in.
        subprocess.run(["xdotool", "search", "--class", "weston", "windowfocus", "--sync",
                        "key", "shift"], env=self.x_env, check=False, capture_output=True)


class WestonXwayland(Weston):
    """The program as an X11 client of weston's XWayland; pasted on the Wayland side."""
    extra = ["--xwayland"]

    def start(self):
        super().start()
        def display():
            with open(self.log) as f:
                for line in f:
                    if "xserver listening on display" in line:
                        return line.split()[-1]
        self.program_env = {"DISPLAY": wait_for("XWayland's display", display),
                            "QT_QPA_PLATFORM": "xcb"}


class Gnome(Wayland):
    """mutter nested in an Xvfb: input sent to the Xvfb reaches the focused
    Wayland client, so the copy is a real click. mutter offers no data-control
    protocol; wl-paste maps a small surface for a moment to read, and xclip
    reads the same clipboard on mutter's Xwayland."""
    taker_cmd = ["foot", "sleep", "infinity"]
    forced = {}
    owns_session_bus = True

    def start(self):
        from harness import start_session_bus
        runtime = os.path.join(self.work, "xdg")
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        # mutter registers itself on the session bus as it starts.
        start_session_bus()
        self.x_env = dict(os.environ, DISPLAY=self.start_xvfb())
        self.log = os.path.join(self.work, "mutter.log")
        with open(self.log, "w") as log:
            self.mutter = start(["mutter", "--nested", "--wayland",
                                 "--wayland-display=wl-journey"],
                                env=self.x_env, stdout=log, stderr=subprocess.STDOUT)

        def xwayland():
            check(self.mutter.poll() is None, "mutter ended: %s" % self.log_text())
            m = re.search(r"Using public X11 display (:\d+)", self.log_text())
            auth = [n for n in os.listdir(runtime) if n.startswith(".mutter-Xwaylandauth.")]
            return m and auth and os.path.exists(os.path.join(runtime, "wl-journey")) \
                and (m.group(1), os.path.join(runtime, auth[0]))
        x_display, cookie = wait_for("mutter's sockets and Xwayland", xwayland, timeout=60)
        # What GNOME's session hands to the programs its launcher starts.
        self.env = {"WAYLAND_DISPLAY": "wl-journey", "DISPLAY": x_display, "XAUTHORITY": cookie,
                    "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME", **self.forced}
        os.environ.pop("QT_QPA_PLATFORM", None)
        os.environ.update(self.env)
        # The other client's first start builds font caches; done here, its
        # later starts take the focus in a fraction of the clearing delay.
        self.focus_elsewhere()
        self.taker.terminate()
        self.taker.wait()

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def shot(self, name):
        path = os.path.join(self.work, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.x_env, check=True,
                        capture_output=True)
        return path

    def bright_area(self, path):
        """The box (x, y, width, height) of the light pixels of a screenshot:
        the program's window on mutter's dark background, or None."""
        # With the pointer outside its output, mutter draws it in the corner.
        r = subprocess.run(["convert", path, "-fill", "black", "-draw", "rectangle 0,0 32,32",
                            "-colorspace", "gray", "-threshold", "60%", "-format", "%@",
                            "info:"], capture_output=True, text=True)
        m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", r.stdout.strip())
        if not m:
            return None
        w, h, x, y = map(int, m.groups())
        return (x, y, w, h) if w > 1 and h > 1 else None

    def focus_program(self, ui):
        """Finds the program's window on the screen (AT-SPI gives positions
        within the window on Wayland), once two screenshots in a row agree.
        The pointer waits outside mutter's output."""
        subprocess.run(["xdotool", "mousemove", "--sync", "1270", "1015"], env=self.x_env,
                       check=True, capture_output=True)
        last = [None]

        def settled():
            area = self.bright_area(self.shot("window"))
            same = area is not None and area == last[0]
            last[0] = area
            return same and area
        self.window_area = wait_for("the program's window to settle on the screen", settled,
                                    timeout=60, interval=0.5)

    def click(self, ui, acc):
        """A real click on `acc`, through the Xvfb mutter draws into."""
        frame = next(ui.app().getChildAtIndex(i) for i in range(ui.app().childCount)
                     if ui.app().getChildAtIndex(i).getRoleName() == "frame")
        f = frame.queryComponent().getExtents(ui.pyatspi.WINDOW_COORDS)
        e = acc.queryComponent().getExtents(ui.pyatspi.WINDOW_COORDS)
        x, y, w, h = self.window_area
        # The decoration Qt draws has equal borders left, right and below,
        # and its title bar above.
        side = (w - f.width) // 2
        top = h - f.height - side
        cx, cy = x + side + e.x - f.x + e.width // 2, y + top + e.y - f.y + e.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"],
                       env=self.x_env, check=True, capture_output=True)


    def xclip(self, target=None):
        cmd = ["xclip", "-o", "-selection", "clipboard"] + (["-t", target] if target else [])
        try:
            r = subprocess.run(cmd, capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def copy_foreign(self, text):
        """Another program's copy made on the Wayland side. wl-copy maps a
        surface for a moment to get the focus, which mutter may not give it at
        once; a user would copy again, and so does this. Seen on the X side:
        wl-paste would take the focus for a moment too."""
        for attempt in range(3):
            start(["wl-copy", "--", text], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for("the foreign copy", lambda: self.xclip() == text, timeout=5,
                         interval=0.3)
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def copy_foreign_x(self, text):
        """Another program's copy made on the Xwayland side."""
        p = start(["xclip", "-i", "-selection", "clipboard", "-loops", "0"],
                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(text.encode())
        p.stdin.close()
        wait_for("the foreign copy", lambda: self.xclip() == text, timeout=10)

    def x_types(self):
        return [t for t in (self.xclip("TARGETS") or "").split()
                if t not in ("TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS")]

    def close_program(self, ui):
        """Alt+F4, mutter's close shortcut, on the focused program."""
        subprocess.run(["xdotool", "key", "alt+F4"], env=self.x_env, check=True,
                       capture_output=True)


class GnomeForcedWayland(Gnome):
    forced = {"QT_QPA_PLATFORM": "wayland"}


class Kwin(Wayland):
    """KDE Plasma's KWin nested in an Xvfb, run as `nobody`. Its binary carries
    a file capability that an unprivileged process may not be granted here; a
    plain copy drops it. It offers the wlroots data-control protocol."""
    taker_cmd = ["weston-terminal"]
    owns_session_bus = True

    def start(self):
        from harness import start_session_bus
        runtime = os.path.join(self.work, "xdg")
        os.mkdir(runtime, 0o700)
        config = os.path.join(self.work, "config")
        os.mkdir(config)
        os.environ.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config)
        start_session_bus()
        self.x_env = dict(os.environ, DISPLAY=self.start_xvfb())
        kwin = shutil.copy("/usr/bin/kwin_wayland", os.path.join(self.work, "kwin_wayland"))
        # KWin hands its own environment to the program it starts: how to
        # learn its Xwayland display. The program stays as long as KWin does,
        # and no longer: the test stops KWin, not what KWin started.
        env_file = os.path.join(self.work, "kwin.env")
        child = os.path.join(self.work, "child.sh")
        with open(child, "w") as f:
            f.write("#!/bin/sh\nenv > %s.new && mv %s.new %s\n"
                    "while kill -0 $PPID 2>/dev/null; do sleep 1; done\n"
                    % (env_file, env_file, env_file))
        os.chmod(child, 0o755)
        self.log = os.path.join(self.work, "kwin.log")
        with open(self.log, "w") as log:
            self.kwin = start([kwin, "--x11-display", self.x_env["DISPLAY"], "--socket",
                               "wl-journey", "--xwayland", "--width", "1200", "--height", "760",
                               "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                               child], env=self.x_env, stdout=log, stderr=subprocess.STDOUT)

        def ready():
            check(self.kwin.poll() is None, "KWin ended: " + open(self.log).read()[-2000:])
            return os.path.exists(env_file)
        wait_for("KWin and its Xwayland", ready, timeout=60)
        with open(env_file) as f:
            kwin_env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.env = {"WAYLAND_DISPLAY": "wl-journey", "DISPLAY": kwin_env["DISPLAY"],
                    "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE"}
        if "XAUTHORITY" in kwin_env:
            self.env["XAUTHORITY"] = kwin_env["XAUTHORITY"]
        os.environ.pop("QT_QPA_PLATFORM", None)
        os.environ.update(self.env)

    def input_event(self):
        # KWin's seat is fed by the X server it runs in.
        subprocess.run(["xdotool", "search", "--class", "kwin", "windowfocus", "--sync",
                        "key", "shift"], env=self.x_env, check=False, capture_output=True)


DISPLAYS = {"xvfb": X11, "sway": Sway, "sway-ext": SwayExt, "weston": Weston,
            "weston-xwayland": WestonXwayland, "gnome": Gnome,
            "gnome-wayland": GnomeForcedWayland, "kwin": Kwin}


def press(ui, name):
    ui.find(name, "push button").queryAction().doAction(0)


def window_active(ui):
    app = ui.app()
    for i in range(app.childCount if app else 0):
        try:
            if app.getChildAtIndex(i).getState().contains(ui.pyatspi.STATE_ACTIVE):
                return True
        except Exception:
            continue
    return False



def copy_until_pasted(display, ui, secret):
    """Presses Copy Password until a paste gives `secret`; when it was pressed."""
    for attempt in range(3):
        # A compositor ignores the copy when the key press has not reached the
        # window yet; a user would click again, and so does this.
        display.input_event()
        press(ui, "Copy Password")
        copied_at = time.monotonic()
        try:
            wait_for("the password on the clipboard", lambda: display.paste() == secret,
                     timeout=2)
            return copied_at
        except AssertionError:
            if attempt == 2:
                raise
