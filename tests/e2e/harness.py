"""What the tests that drive the real program share: processes, the session
and accessibility buses, xdotool input, the X clipboard, screenshots, and the
program's widgets as the accessibility bus shows them."""

import json
import os
import subprocess
import sys
import time
import traceback

CLIPBOARD_CLEAR_S = 20

children = []  # processes we started, stopped by id at the end


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    children.append(p)
    return p


def start_program(cmd, **kw):
    """Starts the program under test, its standard error kept (in a file of no
    name, gone with the test) for the log of a failure."""
    import tempfile
    log = tempfile.TemporaryFile()
    p = start(cmd, stderr=log, **kw)
    p.error_log = log
    return p


def report_program(process, lines=20):
    """For a failure's log: whether the program has ended, and the last lines
    of its standard error if start_program started it."""
    if process.poll() is not None:
        print("  the program has ended, status %r" % process.returncode, file=sys.stderr)
    log = getattr(process, "error_log", None)
    if log is not None:
        log.seek(0)
        for line in log.read().decode("utf-8", "replace").splitlines()[-lines:]:
            print("  program: " + line, file=sys.stderr)


def stop_all():
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def in_work_dir(prefix, run, parent=None):
    """Runs run(work) in a new temporary folder, then stops every process the
    test started and removes the folder, whatever happened."""
    import shutil
    import tempfile
    work = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        return run(work)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)


def start_session_bus():
    """A D-Bus session and an accessibility bus of our own."""
    daemon = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
          stderr=subprocess.DEVNULL)
    time.sleep(0.5)


def wait_for(what, predicate, timeout=15.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def clipboard(target=None):
    cmd = ["xclip", "-o", "-selection", "clipboard"]
    if target:
        cmd += ["-t", target]
    r = subprocess.run(cmd, capture_output=True, timeout=5)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


shot_no = [0]
SHOTS = [None]


def screenshot(name):
    if not SHOTS[0]:
        return
    shot_no[0] += 1
    path = os.path.join(SHOTS[0], "%02d-%s.png" % (shot_no[0], name))
    subprocess.run(["import", "-window", "root", path], check=False,
                   stderr=subprocess.DEVNULL)


class Ui:
    """The running program as the accessibility bus shows it."""

    def __init__(self, process):
        import pyatspi
        self.pyatspi = pyatspi
        self.process = process

    def app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.process.pid:
                    return a
            except Exception:
                continue
        return None

    def _walk(self, acc):
        if acc is None:
            return
        yield acc
        try:
            n = acc.childCount
        except Exception:
            return
        for i in range(n):
            try:
                c = acc.getChildAtIndex(i)
            except Exception:
                continue
            yield from self._walk(c)

    def showing(self, acc):
        try:
            return acc.getState().contains(self.pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def all(self, name=None, role=None):
        found = []
        for acc in self._walk(self.app()):
            try:
                if name is not None and acc.name != name:
                    continue
                if role is not None and acc.getRoleName() != role:
                    continue
            except Exception:
                continue
            if self.showing(acc):
                found.append(acc)
        return found

    def find(self, name, role=None, timeout=15.0):
        try:
            # A program that has just started may take a while to join the
            # accessibility bus on a loaded machine; that wait is not the
            # widget's.
            wait_for("the program on the accessibility bus",
                     lambda: self.app() or self.process.poll() is not None, max(timeout, 60))
            return wait_for("%s %r" % (role or "widget", name),
                            lambda: (self.all(name, role) or [None])[0], timeout)
        except AssertionError:
            self.dump()
            raise

    def dump(self):
        """What the accessibility bus shows, for the failure's log."""
        report_program(self.process)
        if self.app() is None:
            desktop = self.pyatspi.Registry.getDesktop(0)
            print("  the program is not on the accessibility bus; %d others are"
                  % desktop.childCount, file=sys.stderr)
        for acc in self._walk(self.app()):
            try:
                print("  %s %r showing=%s" % (acc.getRoleName(), acc.name, self.showing(acc)),
                      file=sys.stderr)
            except Exception:
                pass

    def gone(self, name, role=None, timeout=15.0):
        wait_for("%r to go away" % name, lambda: not self.all(name, role), timeout)

    def center(self, acc):
        e = acc.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x + e.width // 2, e.y + e.height // 2

    def click(self, acc, button=1, double=False):
        x, y = self.center(acc)
        xdotool("mousemove", "--sync", x, y)
        if double:
            xdotool("click", "--repeat", 2, "--delay", 80, button)
        else:
            xdotool("click", button)

    def cells(self, column):
        """Texts of the list's cells in one column, top to bottom."""
        table = self.find("Entries", "tree")
        t = table.queryTable()
        return [t.getAccessibleAt(r, column).name for r in range(t.nRows)]

    def cell(self, row, column):
        table = self.find("Entries", "tree")
        return table.queryTable().getAccessibleAt(row, column)


def type_text(text):
    xdotool("type", "--delay", 30, text)


def key(*keys):
    xdotool("key", "--delay", 60, *keys)


def focus_window(process):
    # A loaded machine can take many seconds to start a Qt program; a limit
    # as long as the wait for it to join the accessibility bus.
    try:
        win = wait_for("the program's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name",
             "^Lockwren$"], capture_output=True, text=True).stdout.split(), timeout=60.0)
    except AssertionError:
        report_program(process)
        raise
    xdotool("windowfocus", "--sync", win[0])
    return win[0]


def close_window(win):
    """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
    from Xlib import X, display, protocol
    d = display.Display()
    w = d.create_resource_object("window", int(win))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(event, event_mask=X.NoEventMask)
    # A round trip, not a flush: a request flushed just before the
    # connection closes is now and then never carried out.
    d.sync()
    d.close()


def close_and_wait(process, win, timeout=15):
    """Closes the window as a window manager would and returns the exit status;
    on a hang the program's stacks go to the log."""
    close_window(win)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        pass
    subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex", "thread apply all bt"],
                   stdout=sys.stderr, stderr=subprocess.DEVNULL)
    raise AssertionError("the program did not exit when its window was closed")


def vault_payload(vault_tool, path, password):
    r = subprocess.run([vault_tool, "dump", path], input=password + "\n", capture_output=True,
                       text=True)
    check(r.returncode == 0, "vault_tool dump failed: " + r.stderr)
    return json.loads(r.stdout)


def make_vault(vault_tool, path, password, payload):
    r = subprocess.run([vault_tool, "make", path], input=password + "\n" + json.dumps(payload),
                       capture_output=True, text=True)
    check(r.returncode == 0, "vault_tool make failed: " + r.stderr)


def prepare_app_dir(program, app_dir):
    """Copies the built program and its assets into a folder of their own."""
    import shutil
    os.makedirs(app_dir, exist_ok=True)
    shutil.copy2(program, app_dir)
    shutil.copytree(os.path.join(os.path.dirname(program), "assets"),
                    os.path.join(app_dir, "assets"))
    return os.path.join(app_dir, os.path.basename(program))


def accessible_env(extra_path=None):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    if extra_path:
        env["PATH"] = extra_path + os.pathsep + os.environ["PATH"]
    return env


def launch(program, cwd, env):
    p = start_program([program], cwd=cwd, env=env)
    win = focus_window(p)
    return p, Ui(p), win


def run_as_test(label, main):
    """Runs a test script's main and prints its closing tally; a failure exits 1."""
    try:
        main()
    except Exception:
        traceback.print_exc()
        print(f"{label}: 0 passed, 1 failed")
        sys.exit(1)
    print(f"{label}: 1 passed, 0 failed")
