#!/usr/bin/env python3
"""Figures of the running program, measured on a private Xvfb desktop (openbox,
trayer) with the fakes of the Windows side, as the end-to-end suite runs it:

  start-up       process start -> the HUD shows "Ready (hotkey: ALT+S)" on screen
                 (pixels of the message row read from the X server, not the DOM)
  clip to path   the picture lands on the clipboard (the fake overlay's xclip has
                 taken the selection) -> the log's move to Idle, which follows the
                 path replacing the picture; with the steps in between; in Windows
                 mode and in WSL mode, the output folder already there
  two writes     the overlay writes the picture twice, 60 ms apart, as Windows 11's
                 does: its first write landed -> the path, and its last write -> the
                 path (the move to Idle), at both sizes and in both modes
  dense          a 3840x2160 noise picture (a PNG of some 33 MB) written twice 60,
                 160 or 250 ms apart, or every 50 ms for 2 s: first landed -> the
                 picture read (the move to Saving; the settle's bound is 1 s from the
                 first write), and last write -> the path (put back by the guard when
                 a write came after it)
  memory         proportional set size of tovik and every process below it (the
                 WebKit web and network processes) at rest, from smaps_rollup

Run on demand, against a release build:
  bench/desktop_figures.py [--program build/tovik] [--runs 7] [--parts start,clip,overlay,memory]
Targets: start-up under 1 s; clip to path at most 60 ms for 1920x1080 and 150 ms
for 3840x2160, once the clipboard has settled (150 ms after the last write): the last
of two writes to path within settle + 60 ms and settle + 150 ms; memory under 150 MB.
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import desktop  # noqa: E402
from desktop import Desktop, Tovik, process_name, process_tree, wait_until  # noqa: E402

extra_env = {}  # from --env
READY_WIDTH = 60  # pixels: "Ready (hotkey: ALT+S)" reaches past this, "Ready" does not


def message_painted(tovik, geometry):
    """Fast check of the message row only: light text past the word "Ready"."""
    x, y, _, _ = geometry
    rows = tovik.desktop.x.grey_rows(x + 58 + READY_WIDTH, y + 56, 240 - 58 - READY_WIDTH, 20)
    return rows is not None and any(v > 150 for row in rows for v in row) and \
        sum(map(sum, rows)) / (len(rows) * len(rows[0])) < 100


def measure_start(desk, program, settings_exist):
    # Without the page probe: its polling would cost start-up time.
    tovik = Tovik(desk, program=program, probe=False, **extra_env)
    try:
        if settings_exist:
            os.makedirs(tovik.config_dir)
            with open(tovik.settings_path, "w") as f:
                f.write('{"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": '
                        '"/home/alice/screenshots", "insertion_mode": "paste", '
                        '"storage_mode": "wsl", "windows_output_dir": "C:\\\\shots"}')
        started = time.monotonic()
        tovik.start()
        # Finding the window takes an xdotool run each time: polled gently, so the
        # measuring does not take the CPU from the program it measures. The window
        # is there long before its page is painted.
        hud = wait_until(lambda: tovik.desktop.search("--onlyvisible", "--classname", "^tovik$"),
                         timeout=20, interval=0.05)
        if not hud:
            raise RuntimeError("no HUD window")
        geometry = desk.geometry(tovik.hud())
        if not wait_until(lambda: message_painted(tovik, geometry), timeout=20, interval=0.002):
            raise RuntimeError("the HUD never showed its status")
        return time.monotonic() - started
    finally:
        tovik.stop()
        tovik.remove_home()


def at(events, family, message_start=""):
    return [e for e in events if e.family == family and e.message.startswith(message_start)]


def landed_times(tovik):
    with open(tovik.snip_log) as f:
        return [float(line.split()[1]) for line in f if line.startswith("landed ")]


def write_settings(tovik, mode):
    """Settings for `mode` (wsl or windows) whose output folder exists already, as it
    does from the second capture on."""
    linux_dir = f"/home/{desktop.USER}/screenshots"
    windows_dir = os.path.join(tovik.home, "windows-shots")
    os.makedirs(os.path.join(tovik.share, desktop.DISTRO) + linux_dir)
    os.makedirs(windows_dir)
    os.makedirs(tovik.config_dir)
    with open(tovik.settings_path, "w") as f:
        json.dump({"hotkey": "ALT+S", "wsl_distro": desktop.DISTRO, "wsl_output_dir": linux_dir,
                   "insertion_mode": "paste", "storage_mode": mode,
                   "windows_output_dir": windows_dir}, f)


def start_with_page(desk, tovik, mode):
    """Starts tovik in `mode` and waits until its HUD shows the page's status: a capture
    needs the page loaded (its status changes are sent there)."""
    write_settings(tovik, mode)
    tovik.start()
    if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                      timeout=20):
        raise RuntimeError("tovik did not start")
    hud = wait_until(lambda: tovik.desktop.search("--onlyvisible", "--classname", "^tovik$"),
                     timeout=20, interval=0.1)
    if not hud or not wait_until(lambda: message_painted(tovik, desk.geometry(tovik.hud())),
                                 timeout=30, interval=0.1):
        raise RuntimeError("the HUD never showed its status")
    time.sleep(1.0)


def capture_in_turn(desk, tovik, runs, pause):
    """Alt+S `runs` times, each once the one before has completed, `pause` s apart."""
    for run in range(runs):
        desk.key("alt+s")  # a global grab: whichever window has the focus
        if not wait_until(lambda: sum(e.family == "save.complete"
                                      for e in tovik.log_events()) > run, timeout=30):
            raise RuntimeError(f"capture {run + 1} did not complete")
        time.sleep(pause)


def measure_captures(desk, program, size, runs, mode):
    tovik = Tovik(desk, program=program, probe=False, FAKE_SNIP_SIZE=size, FAKE_SNIP_DELAY="0.2",
                  **extra_env)
    rows = []
    try:
        start_with_page(desk, tovik, mode)
        capture_in_turn(desk, tovik, runs, pause=0.5)
        events = tovik.log_events()
        landed = landed_times(tovik)
        for op, land in zip(range(1, runs + 1), landed):
            saving = at(events, "state.transition", "phase=Saving")[op - 1].time
            saved = at(events, "save.done")[op - 1].time
            # The first move to Idle is the start-up's own "Ready (hotkey: ALT+S)".
            path_copied = at(events, "state.transition", "phase=Idle")[op].time
            rows.append({"detect": saving - land, "store": saved - saving,
                         "copy": path_copied - saved, "total": path_copied - land})
        return rows
    finally:
        tovik.stop()
        tovik.remove_home()


def snip_marks(tovik, what):
    with open(tovik.snip_log) as f:
        return [float(line.split()[1]) for line in f if line.startswith(what + " ")]


def measure_two_write_captures(desk, program, size, runs, mode, gap_ms=60):
    """Captures against an overlay that writes twice: (first landed -> path, last write
    -> path) per capture, the path being the log's move to Idle."""
    tovik = Tovik(desk, program=program, probe=False, FAKE_SNIP_SIZE=size, FAKE_SNIP_DELAY="0.2",
                  FAKE_SNIP_WRITES=f"0,{gap_ms}", **extra_env)
    rows = []
    try:
        start_with_page(desk, tovik, mode)
        # Past the path guard's two seconds, so that captures do not overlap it.
        capture_in_turn(desk, tovik, runs, pause=2.2)
        events = tovik.log_events()
        idle = at(events, "state.transition", "phase=Idle")[1:]
        for first, last, path in zip(snip_marks(tovik, "landed"), snip_marks(tovik, "last"), idle):
            rows.append({"first": path.time - first, "last": path.time - last})
        return rows
    finally:
        tovik.stop()
        tovik.remove_home()


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure_memory(desk, program, rest_seconds):
    tovik = Tovik(desk, program=program, probe=False, **extra_env)
    try:
        tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                          timeout=20):
            raise RuntimeError("tovik did not start")
        time.sleep(rest_seconds)
        return [(pid, process_name(pid), pss_kib(pid)) for pid in process_tree(tovik.process.pid)]
    finally:
        tovik.stop()
        tovik.remove_home()


def summary(values):
    values = sorted(values)
    return (f"median {statistics.median(values) * 1000:.0f} ms "
            f"(min {values[0] * 1000:.0f}, max {values[-1] * 1000:.0f}, n={len(values)})")


def measure_dense_captures(desk, program, size, writes, runs, mode="wsl"):
    """Captures of a dense picture (noise, a PNG of about 4 bytes a pixel) written at
    `writes`: (first landed -> picture read, last write -> path) per capture. The read
    is the move to Saving; the path is the move to Idle or, when the guard put it back
    later, its last restore."""
    tovik = Tovik(desk, program=program, probe=False, FAKE_SNIP_SIZE=size, FAKE_SNIP_DELAY="0.2",
                  FAKE_SNIP_PICTURE="dense", FAKE_SNIP_WRITES=writes, **extra_env)
    tovik.env["TOVIK_LOG"] = "debug"
    rows = []
    try:
        start_with_page(desk, tovik, mode)
        # Past the writes and the path guard, so that captures do not overlap.
        capture_in_turn(desk, tovik, runs, pause=int(writes.split(",")[-1]) / 1000 + 3.0)
        events = tovik.log_events()
        saving = at(events, "state.transition", "phase=Saving")
        idle = at(events, "state.transition", "phase=Idle")[1:]
        for op, (first, last) in enumerate(zip(snip_marks(tovik, "landed"),
                                               snip_marks(tovik, "last")), start=1):
            restores = [e.time for e in at(events, "clipboard.restore") if e.operation_id == op]
            path = max([idle[op - 1].time] + restores)
            rows.append({"read": saving[op - 1].time - first, "last": path - last})
        return rows
    finally:
        tovik.stop()
        tovik.remove_home()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=desktop.PROGRAM)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--parts", default="start,clip,overlay,memory",
                        help="which figures, comma-separated: start, clip, overlay, memory, "
                             "dense (not in the default: a 4K noise picture per capture)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program, e.g. to try a WebKit setting")
    args = parser.parse_args()
    extra_env.update(item.split("=", 1) for item in args.env)
    program = os.path.abspath(args.program)
    print(f"program {program}; load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs"
          + "".join(f"; {k}={v}" for k, v in extra_env.items()))

    desk = Desktop(tray=True)
    try:
        parts = args.parts.split(",")
        for settings_exist, label in ((False, "first start"), (True, "start with settings")):
            if "start" not in parts:
                break
            times = [measure_start(desk, program, settings_exist) for _ in range(args.runs)]
            print(f"start-up to status on screen, {label}: {summary(times)}")

        for size in ("1920x1080", "3840x2160") if "clip" in parts else ():
            for mode in ("windows", "wsl"):
                rows = measure_captures(desk, program, size, args.runs, mode)
                print(f"clip to path, {size}, {mode} mode: {summary([r['total'] for r in rows])}")
                for step in ("detect", "store", "copy"):
                    print(f"    {step:7s} {summary([r[step] for r in rows])}")

        for size in ("1920x1080", "3840x2160") if "overlay" in parts else ():
            for mode in ("windows", "wsl"):
                rows = measure_two_write_captures(desk, program, size, args.runs, mode)
                print(f"two writes 60 ms apart, {size}, {mode} mode:")
                print(f"    first landed to path {summary([r['first'] for r in rows])}")
                print(f"    last write to path   {summary([r['last'] for r in rows])}")

        dense_writes = (("twice 60 ms apart", "0,60"), ("twice 160 ms apart", "0,160"),
                        ("twice 250 ms apart", "0,250"),
                        ("every 50 ms for 2 s", ",".join(str(t) for t in range(0, 2001, 50))))
        for label, writes in dense_writes if "dense" in parts else ():
            rows = measure_dense_captures(desk, program, "3840x2160", writes, args.runs)
            print(f"dense 3840x2160 written {label}, wsl mode:")
            print(f"    first landed to picture read {summary([r['read'] for r in rows])}")
            print(f"    last write to path           {summary([r['last'] for r in rows])}")

        if "memory" not in parts:
            return
        processes = measure_memory(desk, program, rest_seconds=5)
        total = sum(kib for _, _, kib in processes)
        print(f"memory at rest (PSS of the process tree): {total / 1024:.1f} MiB")
        for pid, name, kib in processes:
            print(f"    {pid:7d} {name:24s} {kib / 1024:7.1f} MiB")
    finally:
        desk.stop()


if __name__ == "__main__":
    main()
