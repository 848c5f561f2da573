#!/usr/bin/python3
"""Drives the real program in a real X server, as a user would.

Usage: test_end_to_end.py LOCKWREN VAULT_DUMP SCREENSHOT_DIR

Runs inside an X server of its own (tests/with_xvfb.sh sets DISPLAY). It starts
a private D-Bus session and the accessibility bus, copies the program into a
temporary application directory, starts it from another working directory and
uses it with the keyboard and the mouse (xdotool), finding widgets by their
accessible names. It checks the real vault file and the real X clipboard
(xclip), and records the addresses handed to the browser through a stand-in
xdg-open placed first on the PATH.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

PROGRAM, VAULT_DUMP, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
MASTER = "e2e master pw ✓"
CLIPBOARD_CLEAR_S = 20

children = []  # processes we started, stopped by id at the end


def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    children.append(p)
    return p


def stop_all():
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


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


def screenshot(name):
    shot_no[0] += 1
    path = os.path.join(SHOTS, "%02d-%s.png" % (shot_no[0], name))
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
            return wait_for("%s %r" % (role or "widget", name),
                            lambda: (self.all(name, role) or [None])[0], timeout)
        except AssertionError:
            self.dump()
            raise

    def dump(self):
        """What the accessibility bus shows, for the failure's log."""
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
    win = wait_for("the program's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Lockwren$"],
        capture_output=True, text=True).stdout.split())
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
    d.flush()
    d.close()


def vault_payload(path, password=MASTER):
    r = subprocess.run([VAULT_DUMP, path], input=password + "\n", capture_output=True, text=True)
    check(r.returncode == 0, "vault_dump failed: " + r.stderr)
    return json.loads(r.stdout)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="lockwren-e2e-")
    try:
        run(work)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)


def run(work):
    app_dir = os.path.join(work, "carried drive", "Lockwren")
    elsewhere = os.path.join(work, "elsewhere")
    stubs = os.path.join(work, "stubs")
    for d in (app_dir, elsewhere, stubs):
        os.makedirs(d)
    shutil.copy2(PROGRAM, app_dir)
    shutil.copytree(os.path.join(os.path.dirname(PROGRAM), "assets"),
                    os.path.join(app_dir, "assets"))
    program = os.path.join(app_dir, os.path.basename(PROGRAM))
    vault = os.path.join(app_dir, "vault.lkwr")
    opened_log = os.path.join(work, "opened.txt")
    with open(os.path.join(stubs, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened_log)
    os.chmod(os.path.join(stubs, "xdg-open"), 0o755)

    start_session_bus()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               PATH=stubs + os.pathsep + os.environ["PATH"])
    env.pop("QT_ACCESSIBILITY", None)

    def launch():
        p = start([program], cwd=elsewhere, env=env, stderr=subprocess.DEVNULL)
        win = focus_window(p)
        return p, Ui(p), win

    # First start: nothing beside the program yet, so it offers to create a vault.
    p, ui, win = launch()
    ui.find("No vault found here yet.", "label")
    ui.find("A new encrypted vault will be created at:\n" + vault, "label")
    screenshot("create-screen")
    ui.click(ui.find("Master password:", "password text"))
    type_text("short")
    key("Return")
    ui.find("Master password must be at least 8 characters.", "label")
    key("ctrl+a", "BackSpace")
    type_text(MASTER)
    ui.click(ui.find("Confirm password:", "password text"))
    type_text(MASTER)
    key("Return")
    ui.find("Add", "push button")
    check(os.path.getsize(vault) == 91, "a new vault is 91 bytes")
    check(not os.path.exists(os.path.join(elsewhere, "vault.lkwr")),
          "the vault goes beside the program, not into the working directory")
    check(vault_payload(vault) == {"version": 1, "entries": []}, "new vault is empty")
    screenshot("empty-list")
    close_window(win)
    check(p.wait(10) == 0, "the program exits when its window is closed")

    # Second start: a wrong password first, then the right one.
    p, ui, win = launch()
    ui.find("Vault Locked", "label")
    type_text("not the password")  # the field has the focus
    key("Return")
    ui.find("Incorrect password.", "label")
    screenshot("wrong-password")
    type_text(MASTER)
    key("Return")
    add = ui.find("Add", "push button")

    # Add an entry through the dialog.
    ui.click(add)
    ui.find("Add Entry", "dialog")
    type_text("E2E Mail")  # the title field has the focus
    ui.click(ui.find("Username", "text"))
    type_text("alice@example.org")
    ui.click(ui.find("Generate", "push button"))
    ui.find("Hide", "push button")
    ui.click(ui.find("URL", "text"))
    type_text("  mail.example.org ")
    ui.click(ui.find("Notes", "text"))
    type_text("first line")
    screenshot("add-dialog")
    key("Return")  # in the notes box: a line break, then Save
    ui.gone("Add Entry", "dialog")
    entries = vault_payload(vault)["entries"]
    check(len(entries) == 1, "the added entry is in the file")
    entry = entries[0]
    check(entry["title"] == "E2E Mail" and entry["username"] == "alice@example.org",
          "title and username saved: %r" % entry)
    check(entry["url"] == "  mail.example.org ", "the URL is stored as typed")
    check(entry["notes"] == "first line", "the trailing line break is dropped")
    password = entry["password"]
    check(len(password) == 20, "a generated password has 20 characters")
    check(ui.cells(0) == ["E2E Mail"], "the list shows the entry")
    screenshot("one-entry")

    # Search: a match and a miss.
    search = ui.find("Search:", "text")
    ui.click(search)
    type_text("ALICE")
    wait_for("the search to match", lambda: ui.cells(0) == ["E2E Mail"])
    type_text("zz")
    wait_for("the search to miss", lambda: ui.cells(0) == [])
    key("BackSpace", "BackSpace")
    wait_for("the entry to come back", lambda: ui.cells(0) == ["E2E Mail"])

    # The field's own menu (a pop-up the accessibility tree does not list, so
    # it is worked with the arrow keys): Select All, the last item, then Copy,
    # the second.
    ui.click(search, button=3)
    time.sleep(0.5)
    screenshot("context-menu")
    key("Up", "Return")
    ui.click(search, button=3)
    time.sleep(0.5)
    key("Down", "Down", "Return")
    wait_for("the search text on the clipboard", lambda: clipboard() == "ALICE")
    key("ctrl+a", "BackSpace")

    # Edit: double-click the row, change the title, save with Return.
    ui.click(ui.cell(0, 0), double=True)
    ui.find("Edit Entry", "dialog")
    key("ctrl+a")
    type_text("E2E Mail 2")
    key("Return")
    ui.gone("Edit Entry", "dialog")
    entry = vault_payload(vault)["entries"][0]
    check(entry["title"] == "E2E Mail 2", "the edit is in the file")
    check(entry["modified"] != entry["created"], "an edit renews the modification stamp")
    check(entry["password"] == password, "the password is unchanged")

    # Copy the password: it is on the real clipboard, marked as a secret.
    ui.click(ui.cell(0, 0))
    ui.click(ui.find("Copy Password", "push button"))
    copied_at = time.monotonic()
    wait_for("the password on the clipboard", lambda: clipboard() == password, timeout=5)
    targets = clipboard("TARGETS") or ""
    check("x-kde-passwordManagerHint" in targets.split(), "secret hint offered: %r" % targets)
    check(clipboard("x-kde-passwordManagerHint") == "secret", "the hint says secret")

    # While the copy waits for its clearing: the URL opens in the "browser".
    ui.click(ui.cell(0, 2))
    wait_for("the browser to be started", lambda: os.path.exists(opened_log))
    with open(opened_log) as f:
        opened = f.read().split()
    check(opened == ["https://mail.example.org"], "completed address opened: %r" % opened)

    # Twenty seconds after the copy, the password is gone from the clipboard.
    time.sleep(max(0.0, CLIPBOARD_CLEAR_S - 1 - (time.monotonic() - copied_at)))
    check(clipboard() == password, "the password stays until its time is up")
    wait_for("the clipboard to be cleared", lambda: clipboard() in (None, ""), timeout=5)

    # Delete, answering the question with its default button (Yes).
    ui.click(ui.cell(0, 0))
    ui.click(ui.find("Delete", "push button"))
    ui.find("Delete 'E2E Mail 2'? This cannot be undone.", "label")
    screenshot("delete-question")
    key("Return")
    wait_for("the entry to be deleted", lambda: vault_payload(vault)["entries"] == [])
    check(ui.cells(0) == [], "the list is empty again")

    # Lock, and the unlock screen is back.
    ui.click(ui.find("Lock", "push button"))
    ui.find("Vault Locked", "label")
    screenshot("locked")
    close_window(win)
    check(p.wait(10) == 0, "clean exit")
    check(not os.path.exists(vault + ".tmp"), "no temporary file is left behind")


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        print("0 passed, 1 failed")
        sys.exit(1)
    print("end-to-end: 1 passed, 0 failed")
