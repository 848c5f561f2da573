#!/usr/bin/python3
"""Start-up time: from starting the process until its window is mapped.

Usage (inside an X server, e.g. tests/with_xvfb.sh):
    startup.py LOCKWREN REFERENCE [RUNS]

Each run starts the program from a temporary folder with no vault (the create
screen) and times the MapNotify of its first top-level window, watched on the
root window. REFERENCE is a minimal Qt window measured alternately in the same
run; the figure to quote is the ratio of the medians.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display


def time_to_map(cmd, cwd):
    d = display.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Nothing else runs in this X server: the first top-level window mapped
        # is the program's.
        while True:
            e = d.next_event()
            if e.type == X.MapNotify:
                return time.perf_counter() - start
    finally:
        p.terminate()
        p.wait()
        d.close()


def main():
    program, reference = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    work = tempfile.mkdtemp()
    try:
        app_dir = os.path.join(work, "app")
        os.makedirs(app_dir)
        shutil.copy2(program, app_dir)
        shutil.copytree(os.path.join(os.path.dirname(program), "assets"),
                        os.path.join(app_dir, "assets"))
        ours = os.path.join(app_dir, os.path.basename(program))
        a, b = [], []
        for _ in range(runs):
            a.append(time_to_map([ours], work))
            b.append(time_to_map([reference], work))
        ma, mb = statistics.median(a), statistics.median(b)
        print("start-up to mapped window, median of %d runs" % runs)
        print("  lockwren (create screen): %7.1f ms" % (ma * 1000))
        print("  minimal Qt window:        %7.1f ms" % (mb * 1000))
        print("  ratio lockwren / minimal: %7.2f" % (ma / mb))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
