#!/usr/bin/env python3
"""Figures of tovik.exe under Wine, measured as its end-to-end suite runs it (the
display and prefix of tests/wine/wine-env.sh, the Windows fakes beside a copy of the
program; bench/windows-figures sets them up and runs the Linux program's figures in
the same run, for comparison):

  start-up       process start -> the HUD's card shows "Ready (hotkey: ALT+S)" on
                 screen (pixels of the message row read from the X server)
  clip to path   the fake overlay closed the clipboard with the picture on it (the
                 time its log file was last written) -> the log's move to Idle, which
                 follows the path replacing the picture; WSL mode (through the
                 \\\\wsl$ share) and Windows mode (a C: folder), 1920x1080 and 3840x2160
  memory         proportional set size of the tovik.exe process at rest, and of the
                 Wine server every Wine program shares

  bench/windows-figures [--runs 5]
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from desktop import Desktop, wait_until  # noqa: E402
from desktop_figures import pss_kib, process_name, process_tree, summary  # noqa: E402
from wine_program import DISTRO, USER, WineTovik  # noqa: E402

# The card's message row, in logical pixels: "Ready" ends well before x 130, the
# start-up message reaches past it.
MESSAGE_ROW = (130, 27, 120, 12)


def hud_geometry(tovik, desk):
    window = wait_until(lambda: desk.search("--onlyvisible", "--name", "^tovik$"), timeout=30,
                        interval=0.05)
    if not window:
        raise RuntimeError("no HUD window")
    return desk.geometry(window[0])


def ready_painted(desk, geometry):
    x, y, _, _ = geometry
    mx, my, width, height = MESSAGE_ROW
    rows = desk.x.grey_rows(x + mx, y + my, width, height)
    return rows is not None and any(v > 150 for row in rows for v in row)


def write_settings(tovik, mode):
    os.makedirs(tovik.config_dir, exist_ok=True)
    with open(tovik.settings_path, "w") as f:
        json.dump({"hotkey": "ALT+S", "wsl_distro": DISTRO,
                   "wsl_output_dir": f"/home/{USER}/screenshots", "insertion_mode": "paste",
                   "storage_mode": mode, "windows_output_dir": "C:\\tovik-figures"}, f)


def measure_start(desk, settings_exist):
    tovik = WineTovik(desk)
    try:
        if settings_exist:
            write_settings(tovik, "wsl")
        started = time.monotonic()
        tovik.start()
        geometry = hud_geometry(tovik, desk)
        if not wait_until(lambda: ready_painted(desk, geometry), timeout=30, interval=0.005):
            raise RuntimeError("the HUD never showed its status")
        return time.monotonic() - started
    finally:
        tovik.stop()
        tovik.remove_home()


def idle_times(tovik):
    return [e.time for e in tovik.log_events()
            if e.family == "state.transition" and e.message.startswith("phase=Idle")]


def measure_captures(desk, size, mode, runs):
    tovik = WineTovik(desk, FAKE_SNIP_SIZE=size, FAKE_SNIP_DELAY="0.2")
    rows = []
    try:
        write_settings(tovik, mode)
        tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                          timeout=30):
            raise RuntimeError("tovik.exe did not start")
        time.sleep(1.0)
        for run in range(runs):
            # The first move to Idle is the start-up's own "Ready (hotkey: ALT+S)".
            before = len(idle_times(tovik))
            tovik.tray_menu(0)  # Trigger Capture
            if not wait_until(lambda: len(idle_times(tovik)) > before, timeout=60):
                raise RuntimeError(f"capture {run + 1} did not complete")
            landed = os.stat(tovik.snip_log).st_mtime
            rows.append(idle_times(tovik)[-1] - landed)
            time.sleep(0.5)
        return rows
    finally:
        tovik.stop()
        tovik.remove_home()


def wineserver_pids():
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and process_name(int(entry)) == "wineserver"]


def measure_memory(desk, rest_seconds):
    tovik = WineTovik(desk)
    try:
        tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                          timeout=30):
            raise RuntimeError("tovik.exe did not start")
        time.sleep(rest_seconds)
        program = [(pid, process_name(pid), pss_kib(pid))
                   for pid in process_tree(tovik.process.pid)]
        server = [(pid, "wineserver", pss_kib(pid)) for pid in wineserver_pids()]
        return program, server
    finally:
        tovik.stop()
        tovik.remove_home()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print(f"tovik.exe under Wine; load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    desk = Desktop(display=os.environ["DISPLAY"])
    try:
        for settings_exist, label in ((False, "first start"), (True, "start with settings")):
            times = [measure_start(desk, settings_exist) for _ in range(args.runs)]
            print(f"start-up to status on screen, {label}: {summary(times)}")
        for mode in ("wsl", "windows"):
            for size in ("1920x1080", "3840x2160"):
                rows = measure_captures(desk, size, mode, args.runs)
                print(f"clip to path, {mode} mode, {size}: {summary(rows)}")
        program, server = measure_memory(desk, rest_seconds=5)
        total = sum(kib for _, _, kib in program)
        print(f"memory at rest (PSS of tovik.exe): {total / 1024:.1f} MiB")
        for pid, name, kib in program + server:
            print(f"    {pid:7d} {name:24s} {kib / 1024:7.1f} MiB")
    finally:
        desk.x.close()


if __name__ == "__main__":
    main()
