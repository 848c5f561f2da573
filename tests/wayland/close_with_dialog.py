#!/usr/bin/python3
"""The compositor's close request ends the program while a modal window is open.

    close_with_dialog.py KIND PROGRAM VAULT_TOOL

KIND is a display of displays.py whose compositor can send the request and
click for the test (sway). For each modal window (the entry dialog, the delete
question, the "Save failed" box) and each way to close (the compositor's close
request, as from a title bar the compositor draws, and a click on the close
button Qt draws itself, as under GNOME) the program is unlocked, a password
copied, the modal window opened and the main window closed: the program ends
at once, with status 0, the vault file unchanged, and the password off the
clipboard.
"""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (run_as_test, check, make_vault, prepare_app_dir, start_program,  # noqa: E402
                     start_session_bus, in_work_dir, wait_for, Ui)
from displays import (DISPLAYS, copy_until_pasted, press, run_as_unprivileged_user,  # noqa: E402
                      window_active)

KIND, PROGRAM, VAULT_TOOL = sys.argv[1], sys.argv[2], sys.argv[3]
MASTER = "close master password"
SECRET = "S3cret-pa55word!"


def open_entry_dialog(ui, app_dir):
    press(ui, "Add")
    ui.find("Add Entry", "dialog")


def open_delete_question(ui, app_dir):
    press(ui, "Delete")
    ui.find("Delete entry")  # a message box: an alert


def open_save_failed(ui, app_dir):
    # A folder the program cannot write to: the save of an edit fails.
    os.chmod(app_dir, stat.S_IRUSR | stat.S_IXUSR)
    press(ui, "Edit")
    ui.find("Edit Entry", "dialog")
    press(ui, "Save")
    ui.find("Save failed")


MODAL_WINDOWS = [open_entry_dialog, open_delete_question, open_save_failed]


def close_request(display, process):
    display.close_main_window(process)


def close_button(display, process):
    for attempt in range(3):
        # On a loaded machine the program may take in the new pointer after
        # the click; a user would click again, and so does this.
        display.click_close_button(process)
        try:
            process.wait(timeout=3)
            return
        except subprocess.TimeoutExpired:
            continue


CLOSE_WAYS = [close_request, close_button]


def close_with(display, work, open_modal, close):
    case = "%s, %s" % (open_modal.__name__, close.__name__)
    app_dir = os.path.join(work, open_modal.__name__ + "-" + close.__name__)
    program = prepare_app_dir(PROGRAM, app_dir)
    vault = os.path.join(app_dir, "vault.lkwr")
    make_vault(VAULT_TOOL, vault, MASTER,
               {"version": 1, "entries": [{"id": "1", "title": "Mail", "username": "alice",
                                           "password": SECRET, "url": "", "notes": ""}]})
    with open(vault, "rb") as f:
        before = f.read()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    p = start_program([program], cwd=work, env=env)
    ui = Ui(p)
    try:
        ui.find("Master password:", "password text").queryEditableText().setTextContents(MASTER)
        press(ui, "Unlock")
        ui.find("Copy Password", "push button")
        display.focus_program(ui)
        wait_for("the program's window to have the focus", lambda: window_active(ui), timeout=30)
        ui.find("Entries", "tree").queryTable().addRowSelection(0)
        copy_until_pasted(display, ui, SECRET)
        open_modal(ui, app_dir)
        close(display, p)
        try:
            status = p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = "still running"
    finally:
        os.chmod(app_dir, stat.S_IRWXU)
        if p.poll() is None:
            p.kill()
            p.wait()
    check(status == 0, "%s: the program ended with %r" % (case, status))
    with open(vault, "rb") as f:
        check(f.read() == before, "%s: the vault file changed" % case)
    check(display.paste() != SECRET, "%s: the password outlived the program on the clipboard"
          % case)


def main():
    if KIND.startswith("sway") and os.geteuid() == 0:
        run_as_unprivileged_user(__file__, sys.argv[1:])
    in_work_dir("lockwren-close-", run, parent=os.environ.get("LOCKWREN_JOURNEY_HOME"))


def run(work):
    display = DISPLAYS[KIND](work)
    # Qt draws its own title bar and close button, as under GNOME.
    display.config = ["default_border none", 'for_window [title=".*"] border csd']
    display.start()
    start_session_bus()
    for open_modal in MODAL_WINDOWS:
        for close in CLOSE_WAYS:
            close_with(display, work, open_modal, close)
            print("%s: %s ends the program with %s open"
                  % (KIND, close.__name__, open_modal.__name__))


if __name__ == "__main__":
    run_as_test("close-with-dialog-" + KIND, main)
