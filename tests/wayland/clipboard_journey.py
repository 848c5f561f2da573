#!/usr/bin/python3
"""A copied password's life on one kind of display, with the program unfocused.

    clipboard_journey.py KIND PROGRAM VAULT_TOOL CLEAR_S [--measure]

KIND is the display the program runs on (displays.py tells them apart).
CLEAR_S is the clearing delay the program was built with, in seconds.

The program is driven over AT-SPI (text set and buttons pressed through it).
Two rounds (three on sway, which first ignores a copy made before any input
event, and whose other text must survive the check): a password copied, the focus moved to another client, another
client's text copied meanwhile, which must survive the check; then the password
copied again and the focus moved away: a paste shows the password before the
deadline, and no paste of any offered type yields it afterwards.

On GNOME (mutter) the copy is a real click, the clipboard is read both from
Wayland (wl-paste) and from mutter's Xwayland (xclip), and a third round ends
the program while the password is on the clipboard: it must not come back.

With --measure it reports instead what a paste gave 5 s and 21 s after a copy
(for a program built with the real delay), and checks nothing.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (run_as_test, check, make_vault, prepare_app_dir, start_program,  # noqa: E402
                     start_session_bus, in_work_dir, wait_for, Ui)
from displays import (DISPLAYS, copy_until_pasted, press, run_as_unprivileged_user,  # noqa: E402
                      window_active)

KIND, PROGRAM, VAULT_TOOL, CLEAR_S = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
MEASURE = "--measure" in sys.argv[5:]
MASTER = "journey master password"
SECRET = "S3cret-pa55word!"
FOREIGN = "text from another program"


def copy_password(display, ui):
    wait_for("the program's window to have the focus", lambda: window_active(ui), timeout=30)
    table = ui.find("Entries", "tree").queryTable()
    table.addRowSelection(0)
    copied_at = copy_until_pasted(display, ui, SECRET)
    display.focus_elsewhere()
    wait_for("another client to take the focus", lambda: not window_active(ui))
    return copied_at


def sleep_until(copied_at, seconds):
    time.sleep(max(0.0, copied_at + seconds - time.monotonic()))


def every_paste(display):
    """What each type offered on the clipboard gives, and the default paste."""
    got = {None: display.paste()}
    for t in display.types():
        got[t] = display.paste(t)
    return got


def measure(display, ui):
    if KIND.startswith("gnome"):
        wait_for("the program's window to have the focus", lambda: window_active(ui), timeout=30)
        copied_at = click_copy(display, ui)
        move_focus_away(display, ui)
    else:
        copied_at = copy_password(display, ui)
    for at in (5, 21):
        sleep_until(copied_at, at)
        got = both_sides(display) if KIND.startswith("gnome") else every_paste(display)
        shown = {k or "default": v for k, v in got.items()}
        print("%s %2d s: %r" % (KIND, at, shown))


def ignored_copy_keeps_the_clipboard(display, ui):
    """sway ignores a copy that follows no input event of the window, so the
    clipboard keeps another program's text, though Qt believes it holds ours:
    the check must read the real clipboard and leave that text alone."""
    before = "copied before the program was used"
    wait_for("the program's window to have the focus", lambda: window_active(ui))
    display.copy_foreign(before)
    ui.find("Entries", "tree").queryTable().addRowSelection(0)
    press(ui, "Copy Password")
    copied_at = time.monotonic()
    time.sleep(1)
    check(display.paste() == before, "sway ignored the copy: %r" % display.paste())
    sleep_until(copied_at, CLEAR_S + 1.5)
    check(display.paste() == before, "the other text survives: %r" % display.paste())


def journey(display, ui):
    if KIND.startswith("sway"):
        ignored_copy_keeps_the_clipboard(display, ui)

    # A foreign text copied meanwhile survives the check.
    copied_at = copy_password(display, ui)
    display.copy_foreign(FOREIGN)
    check(time.monotonic() - copied_at < CLEAR_S - 0.5,
          "the foreign copy came too late to meet the check; give the journey a longer delay")
    sleep_until(copied_at, CLEAR_S + 1.5)
    check(display.paste() == FOREIGN, "the foreign text survives: %r" % display.paste())
    display.focus_back(ui)

    # The password, pasted before the deadline and not after it.
    copied_at = copy_password(display, ui)
    check(display.paste() == SECRET, "the password is pasted before its time is up")
    check(SECRET not in display.types(), "types are names, not the text")
    sleep_until(copied_at, CLEAR_S + 1.5)
    got = every_paste(display)
    check(all(SECRET not in (v or "") for v in got.values()),
          "no paste yields the password after its time: %r" % got)
    print("%s: after the deadline a paste gives %r" % (KIND, got))
    if KIND == "sway-ext":
        check(display.proxy.bound == ["ext_data_control_manager_v1"],
              "the program cleared through the ext protocol: %r" % display.proxy.bound)


def both_sides(display, mime_types=True):
    """Every paste from Wayland and from Xwayland, each type offered included."""
    got = {"wayland": display.paste(), "xwayland": display.xclip()}
    if mime_types:
        for t in display.types():
            got["wayland " + t] = display.paste(t)
        for t in display.x_types():
            got["xwayland " + t] = display.xclip(t)
    return got


def click_copy(display, ui):
    """Copy Password clicked as a user clicks it, again should the password
    not reach the clipboard (as a user would). Returns when it was clicked."""
    ui.find("Entries", "tree").queryTable().addRowSelection(0)
    button = ui.find("Copy Password", "push button")
    for attempt in range(3):
        display.click(ui, button)
        copied_at = time.monotonic()
        try:
            # Read on the X side: wl-paste would take the focus for a moment.
            wait_for("the password on the clipboard", lambda: display.xclip() == SECRET,
                     timeout=5)
            break
        except AssertionError:
            if attempt == 2:
                raise
    return copied_at


def move_focus_away(display, ui):
    display.focus_elsewhere()
    wait_for("another client to take the focus", lambda: not window_active(ui), timeout=30)


def focus_back(display, ui):
    display.focus_back(ui)
    try:
        wait_for("the program's window to have the focus again", lambda: window_active(ui),
                 timeout=10)
    except AssertionError:
        # As a user would: a click on the list, which changes nothing.
        display.click(ui, ui.find("Entries", "tree"))
        wait_for("the program's window to have the focus", lambda: window_active(ui), timeout=30)


def no_secret(got):
    return all(SECRET not in (v or "") for v in got.values())


def gnome_journey(display, ui):
    wait_for("the program's window to have the focus", lambda: window_active(ui), timeout=30)

    # Another program's copy, made while the password waits, survives.
    copied_at = click_copy(display, ui)
    move_focus_away(display, ui)
    if KIND == "gnome":
        display.copy_foreign(FOREIGN)
    else:
        display.copy_foreign_x(FOREIGN)
    check(time.monotonic() - copied_at < CLEAR_S - 0.5,
          "the foreign copy came too late to meet the check; give the journey a longer delay")
    sleep_until(copied_at, CLEAR_S + 2)
    got = both_sides(display, mime_types=False)
    check(got == {"wayland": FOREIGN, "xwayland": FOREIGN},
          "the other program's text survives: %r" % got)
    focus_back(display, ui)

    # The password, pasted half-way through its time, from both sides, and by
    # no type from either side after it.
    copied_at = click_copy(display, ui)
    move_focus_away(display, ui)
    sleep_until(copied_at, CLEAR_S / 2)
    got = both_sides(display, mime_types=False)
    check(got == {"wayland": SECRET, "xwayland": SECRET},
          "the password is pasted half-way through its time: %r" % got)
    check(time.monotonic() - copied_at < CLEAR_S - 0.5,
          "the reads came too late to precede the check; give the journey a longer delay")
    types = display.types() + display.x_types()
    check(types and SECRET not in types, "types are names, not the text: %r" % types)
    sleep_until(copied_at, CLEAR_S + 2)
    got = both_sides(display)
    check(no_secret(got), "no paste yields the password after its time: %r" % got)
    print("%s: after the deadline a paste gives %r" % (KIND, got))
    focus_back(display, ui)

    # The program ends while the password is on the clipboard: it does not
    # come back, not even from the copy mutter kept when it was copied.
    click_copy(display, ui)
    display.close_program(ui)
    try:
        ui.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        check(False, "the program ended on Alt+F4")
    for _ in range(2):
        got = both_sides(display)
        check(no_secret(got), "the password does not come back when the program ends: %r" % got)
        time.sleep(1)
    print("%s: after the program ended a paste gives %r" % (KIND, got))


def main():
    if KIND.split("-")[0] in ("sway", "gnome", "kwin") and os.geteuid() == 0:
        run_as_unprivileged_user(__file__, sys.argv[1:])
    in_work_dir("lockwren-journey-", run, parent=os.environ.get("LOCKWREN_JOURNEY_HOME"))


def run(work):
    display = DISPLAYS[KIND](work)
    display.start()
    if not getattr(display, "owns_session_bus", False):
        start_session_bus()
    app_dir = os.path.join(work, "app")
    program = prepare_app_dir(PROGRAM, app_dir)
    make_vault(VAULT_TOOL, os.path.join(app_dir, "vault.lkwr"), MASTER,
               {"version": 1, "entries": [{"id": "1", "title": "Mail", "username": "alice",
                                           "password": SECRET, "url": "", "notes": ""}]})
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               **getattr(display, "program_env", {}))
    p = start_program([program], cwd=work, env=env)
    ui = Ui(p)
    ui.find("Master password:", "password text").queryEditableText().setTextContents(MASTER)
    press(ui, "Unlock")
    ui.find("Copy Password", "push button")
    display.focus_program(ui)
    if MEASURE:
        measure(display, ui)
    else:
        (gnome_journey if KIND.startswith("gnome") else journey)(display, ui)


if __name__ == "__main__":
    run_as_test("clipboard-journey-" + KIND, main)
