#!/usr/bin/env python3
"""Figures of tovik.exe under Wine, measured as its end-to-end suite runs it (the
display and prefix of tests/wine/wine-env.sh, the Windows fakes beside a copy of the
program; bench/windows-figures sets them up and runs the Linux program's figures in
the same run, for comparison). Given several programs (--exe, say main's build and
this one), each figure is taken of each program in turn, in the same run.

  start-up       process start -> the HUD's card shows "Ready (hotkey: ALT+S)" on
                 screen (pixels of the message row read from the X server)
  capture        Alt+S (xdotool, the HUD focused) -> the overlay stand-in started
                 (its own mark), with a wsl.exe stand-in that answers at once and one
                 that takes 1 s for every run; and the picture landed on the clipboard
                 (the stand-in's mark) -> the log's move to Idle, which follows the path
                 replacing the picture; WSL mode (through the \\\\wsl$ share) and
                 Windows mode (a C: folder), 1920x1080 and 3840x2160, folder there;
                 with the stages in between, from the program's log; after each
                 capture, Wine's floor for the overlay: a small program marks the time
                 and starts the same overlay stand-in with a bare CreateProcessW (the
                 stand-in marks its start as in the capture)
  save           `tovik.exe --save-clipboard --no-copy` with a 1920x1080 picture on the
                 clipboard and the slow wsl.exe stand-in, whole process, beside the
                 time Wine takes to start and end a program that does nothing, and one
                 that only opens and closes the clipboard (a Wine process's first
                 clipboard open loads the display driver and its theme)
  store          the store's own steps at 3840x2160 in a program that does nothing
                 else (build-win/win32-tests/store_figures.exe), beside the capture
                 figures' in-app store of the same picture at the same machine load
  two writes     the overlay stand-in writes the picture twice, 60 ms apart, as
                 Windows 11's overlay does: its first write landed -> the path, and its
                 last write -> the path (the log's move to Idle), WSL and Windows mode,
                 1920x1080 and 3840x2160
  memory         proportional set size of the tovik.exe process at rest, and of the
                 Wine server every Wine program shares
  engine         the page in a real engine and the page's rest (bench/engine_figures.py):
                 start -> page painted, show -> painted from awake and from suspended,
                 Chromium's memory awake and suspended, the Linux program's memory at
                 rest shown and hidden

  bench/windows-figures [--runs 7] [--parts start,capture,overlay,save,store,memory,engine] [--exe A.exe ...]
Targets: Alt+S -> overlay 60 ms; picture -> path 60 ms at 1080p and 150 ms at 4K once
the clipboard has settled (150 ms after the last write): the last of two writes -> path
within settle + 60 ms at 1080p and settle + 150 ms at 4K;
store at 4K 30 ms; --save-clipboard within 60 ms of the do-nothing program.
"""

import argparse
import contextlib
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import engine_figures  # noqa: E402
import wine_program  # noqa: E402
from desktop import Desktop, read_log_events, wait_until  # noqa: E402
from desktop_figures import pss_kib, process_name, process_tree  # noqa: E402
from wine_program import DISTRO, USER, WineTovik  # noqa: E402

# The card's message row, in logical pixels: "Ready" ends well before x 130, the
# start-up message reaches past it.
MESSAGE_ROW = (130, 27, 120, 12)
SLOW_WSL = {"FAKE_WSL_SLEEP": "1"}


def ms(values):
    return statistics.median(values) * 1000 if values else float("nan")


def summary(values):
    if not values:
        return "no values"
    values = sorted(values)
    return (f"median {ms(values):.0f} ms "
            f"(min {values[0] * 1000:.0f}, max {values[-1] * 1000:.0f}, n={len(values)})")


def load():
    return f"load average {os.getloadavg()[0]:.2f}"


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
    """Settings for `mode` whose output folders exist already, as from the second
    capture on."""
    os.makedirs(tovik.config_dir, exist_ok=True)
    os.makedirs(tovik.saved_file(f"/home/{USER}/screenshots"), exist_ok=True)
    os.makedirs(tovik.drive_c("tovik-figures"), exist_ok=True)
    with open(tovik.settings_path, "w") as f:
        json.dump({"hotkey": "ALT+S", "wsl_distro": DISTRO,
                   "wsl_output_dir": f"/home/{USER}/screenshots", "insertion_mode": "paste",
                   "storage_mode": mode, "windows_output_dir": "C:\\tovik-figures"}, f)


def measure_start(desk, exe, settings_exist):
    tovik = WineTovik(desk, program=exe)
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


def marks(path, what):
    """The overlay stand-in's times (seconds since 1970) of `what`: started, landed."""
    try:
        with open(path) as f:
            return [float(line.split()[1]) for line in f if line.startswith(what + " ")]
    except OSError:
        return []


def at(events, family, message_start=""):
    return [e.time for e in events if e.family == family and e.message.startswith(message_start)]


def press_alt_s(tovik, desk):
    """Alt+S with the HUD focused (Wine hears keys through its focused window); the
    time just before the key goes out."""
    if not desk.search("--onlyvisible", "--name", "^tovik$"):
        tovik.tray_click()  # a capture leaves the HUD hidden
    window = wait_until(lambda: desk.search("--onlyvisible", "--name", "^tovik$"), timeout=10,
                        interval=0.05)
    if not window:
        raise RuntimeError("the HUD did not show")
    desk.run("xdotool", "windowactivate", "--sync", str(window[0]), check=False)
    time.sleep(0.3)
    pressed = time.time()
    desk.key("alt+s")
    return pressed


@contextlib.contextmanager
def capturing_tovik(desk, exe, mode, marks_name, **env):
    """tovik.exe started in `mode` and ready for captures, with the overlay stand-in
    writing its marks to a file of its own; yields (tovik, that file's path)."""
    times = os.path.join(os.environ.get("WINE_RUN_DIR", "/tmp"), f"{marks_name}-{os.getpid()}")
    if os.path.exists(times):
        os.remove(times)
    tovik = WineTovik(desk, program=exe, FAKE_SNIP_DELAY="0.2",
                      FAKE_SNIP_TIMES=wine_program.windows_path(times), **env)
    try:
        write_settings(tovik, mode)
        tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                          timeout=60):
            raise RuntimeError("tovik.exe did not start")
        time.sleep(1.0)
        yield tovik, times
    finally:
        tovik.stop()
        tovik.remove_home()
        for leftover in (times, times + "-floor"):
            if os.path.exists(leftover):
                os.remove(leftover)


def capture(tovik, desk, run):
    """Capture number `run` (from 0), from Alt+S until it is saved; the time of the press."""
    pressed = press_alt_s(tovik, desk)
    if not wait_until(lambda: len(at(tovik.log_events(), "save.complete")) > run,
                      timeout=60, interval=0.05):
        raise RuntimeError(f"capture {run + 1} did not complete: {tovik.log_text()[-600:]}")
    return pressed


def launch_floor(tovik, times):
    """Seconds from a bare CreateProcessW of the overlay stand-in to its own start mark,
    the launching program being another Wine process on the same display."""
    if os.path.exists(times):
        os.remove(times)
    env = dict(tovik.env, FAKE_SNIP="cancel", FAKE_SNIP_TIMES=wine_program.windows_path(times))
    stand_in = wine_program.windows_path(os.path.join(tovik.app, "explorer.exe"))
    subprocess.run(["wine", os.path.join(wine_program.TESTS, "probe_child.exe"), "launch-marked",
                    wine_program.windows_path(times), stand_in, "ms-screenclip:"],
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    if not wait_until(lambda: marks(times, "started"), timeout=30, interval=0.02):
        raise RuntimeError("the overlay stand-in did not start from the floor's launcher")
    return marks(times, "started")[-1] - marks(times, "launching")[-1]


def measure_captures(desk, exe, size, mode, runs, slow_wsl, gap=0.3):
    """One row of times per capture, each from the key press or the landing; `gap`
    seconds of nothing before each capture but the first (10 and more: the first
    capture after the program's rest)."""
    rows = []
    with capturing_tovik(desk, exe, mode, "snip-times", FAKE_SNIP_SIZE=size,
                         **(SLOW_WSL if slow_wsl else {})) as (tovik, times):
        for run in range(runs):
            pressed = capture(tovik, desk, run)
            events = tovik.log_events()
            started, landed = marks(times, "started")[-1], marks(times, "landed")[-1]
            op = run + 1
            admitted = [e.time for e in events
                        if e.family == "state.transition" and e.operation_id == op][0]
            launching = [e.time for e in events
                         if e.family == "snip.windows" and e.operation_id == op][0]
            saving = at(events, "state.transition", "phase=Saving")[run]
            store_start = [e.time for e in events
                           if e.family == "save.start" and e.operation_id == op][0]
            saved = [e.time for e in events if e.family == "save.done" and e.operation_id == op][0]
            # The first move to Idle is the start-up's own "Ready (hotkey: ALT+S)".
            idle = at(events, "state.transition", "phase=Idle")[op]
            time.sleep(0.3)
            floor = launch_floor(tovik, times + "-floor")
            rows.append({
                "overlay": started - pressed,
                "launch floor": floor,
                "overlay minus floor": started - pressed - floor,
                "key to admitted": admitted - pressed,
                "admitted to launching": launching - admitted,
                "launching to overlay": started - launching,
                "path": idle - landed,
                "landed to saving": saving - landed,
                "store": saved - store_start,
                "saved to path": idle - saved,
            })
            time.sleep(max(gap - 0.3, 0))
    return rows


def timed_run(argv, env, log_path=None):
    started = time.time()
    with open(log_path or os.devnull, "wb") as err:
        result = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=err,
                                stdin=subprocess.DEVNULL, timeout=120)
    return started, time.time() - started, result.returncode


def measure_save_clipboard(desk, exes, runs, mode):
    """Whole `--save-clipboard --no-copy` runs of each program and of a program that
    does nothing, in turn, with a 1080p picture on the clipboard."""
    tovik = WineTovik(desk, **SLOW_WSL)
    lander = None
    try:
        write_settings(tovik, mode)
        picture = os.path.join(tovik.home, "clip.png")
        wine_program.write_png(picture, 1920, 1080,
                               lambda x, y: ((x * 13) & 255, (y * 7) & 255, (x ^ y) & 255, 255))
        times = os.path.join(tovik.home, "snip-times")
        # The lander stays: Wine drops a large picture with the process that put it there.
        env = dict(tovik.env, FAKE_SNIP_FILE=wine_program.windows_path(picture),
                   FAKE_SNIP_DELAY="0", FAKE_SNIP_STAY="900",
                   FAKE_SNIP_TIMES=wine_program.windows_path(times))
        lander = subprocess.Popen(["wine", os.path.join(tovik.app, "explorer.exe"), "--land"],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        if not wait_until(lambda: marks(times, "landed"), timeout=120):
            raise RuntimeError("the picture did not land")
        copies = []
        for i, exe in enumerate(exes):
            copy = os.path.join(tovik.app, f"program-{i}.exe")
            subprocess.run(["cp", exe, copy], check=True)
            copies.append(copy)
        probe = os.path.join(wine_program.TESTS, "probe_child.exe")
        nothing = [probe, "exit", "0"]
        clipboard_only = [probe, "open-clipboard"]
        results = {"nothing": [], "clipboard": []} | {exe: [] for exe in exes}
        stages = {exe: {"start to store": [], "store": [], "stored to end": []} for exe in exes}
        log = os.path.join(tovik.home, "stderr.log")
        for _ in range(runs):
            results["nothing"].append(timed_run(["wine", *nothing], tovik.env)[1])
            results["clipboard"].append(timed_run(["wine", *clipboard_only], tovik.env)[1])
            for exe, copy in zip(exes, copies):
                started, took, code = timed_run(["wine", copy, "--save-clipboard", "--no-copy"],
                                                tovik.env, log)
                if code != 0:
                    with open(log, errors="replace") as f:
                        raise RuntimeError(f"{exe} --save-clipboard failed: {f.read()[-600:]}")
                events = read_log_events(log)
                store, done = at(events, "save.start")[0], at(events, "save.done")[0]
                results[exe].append(took)
                stages[exe]["start to store"].append(store - started)
                stages[exe]["store"].append(done - store)
                stages[exe]["stored to end"].append(started + took - done)
        return results, stages
    finally:
        if lander:
            lander.kill()
            lander.wait()
        tovik.remove_home()


def store_figures(runs):
    program = os.path.join(wine_program.TESTS, "store_figures.exe")
    result = subprocess.run(["wine", program, "--runs", str(runs), "--size", "3840x2160"],
                            capture_output=True, text=True, errors="replace", timeout=600)
    print(f"the store's steps in store_figures.exe; {load()}")
    for line in result.stdout.splitlines():
        print("    " + line)
    if result.returncode != 0:
        print(f"    (store_figures.exe ended with {result.returncode})")


def wineserver_pids():
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and process_name(int(entry)) == "wineserver"]


def measure_memory(desk, exe, rest_seconds):
    tovik = WineTovik(desk, program=exe)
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


def measure_two_write_captures(desk, exe, size, mode, runs, gap_ms=60):
    """Captures against an overlay that writes twice: (first landed -> path, last write
    -> path) per capture, the path being the log's move to Idle."""
    rows = []
    with capturing_tovik(desk, exe, mode, "snip-writes", FAKE_SNIP_SIZE=size,
                         FAKE_SNIP_WRITES=f"0,{gap_ms}") as (tovik, times):
        for run in range(runs):
            capture(tovik, desk, run)
            # Past the path guard's two seconds, so that captures do not overlap it.
            time.sleep(2.2)
        idle = at(tovik.log_events(), "state.transition", "phase=Idle")[1:]
        for first, last, path in zip(marks(times, "landed"), marks(times, "last"), idle):
            rows.append({"first": path - first, "last": path - last})
    return rows


def measure_dense_captures(desk, exe, writes, runs, mode="wsl"):
    """Captures of a 3840x2160 noise picture written at `writes`: (first landed ->
    picture read, last write -> path) per capture; the read is the log's move to
    Saving, the path its move to Idle or, when the guard put it back later, its last
    restore."""
    rows = []
    with capturing_tovik(desk, exe, mode, "snip-dense", FAKE_SNIP_SIZE="3840x2160",
                         FAKE_SNIP_PICTURE="dense", FAKE_SNIP_WRITES=writes,
                         TOVIK_LOG="debug") as (tovik, times):
        for run in range(runs):
            capture(tovik, desk, run)
            # Past the writes and the path guard, so that captures do not overlap.
            time.sleep(int(writes.split(",")[-1]) / 1000 + 3.0)
        events = tovik.log_events()
        saving = at(events, "state.transition", "phase=Saving")
        idle = at(events, "state.transition", "phase=Idle")[1:]
        for op, (first, last) in enumerate(zip(marks(times, "landed"), marks(times, "last")),
                                           start=1):
            restores = [e.time for e in events
                        if e.family == "clipboard.restore" and e.operation_id == op]
            rows.append({"read": saving[op - 1] - first,
                         "last": max([idle[op - 1]] + restores) - last})
    return rows


def dense_figures(desk, exes, runs):
    for label, writes in (("twice 60 ms apart", "0,60"), ("twice 160 ms apart", "0,160"),
                          ("twice 250 ms apart", "0,250"),
                          ("every 50 ms for 2 s", ",".join(str(t) for t in range(0, 2001, 50)))):
        for exe in exes:
            rows = measure_dense_captures(desk, exe, writes, runs)
            print(f"[{exe}] dense 3840x2160 written {label}, wsl mode; {load()}")
            print(f"    first landed to picture read: {summary([r['read'] for r in rows])}")
            print(f"    last write to path:           {summary([r['last'] for r in rows])}")


def two_write_figures(desk, exes, runs, modes, sizes):
    for mode in modes:
        for size in sizes:
            for exe in exes:
                rows = measure_two_write_captures(desk, exe, size, mode, runs)
                print(f"[{exe}] two writes 60 ms apart, {mode} mode, {size}; {load()}")
                print(f"    first landed to path: {summary([r['first'] for r in rows])}")
                print(f"    last write to path:   {summary([r['last'] for r in rows])}")


def print_stages(rows, names):
    print("      " + ", ".join(f"{name} {ms([r[name] for r in rows]):.0f}" for name in names))


CAPTURE_CONFIGS = (("1920x1080", False), ("3840x2160", False), ("1920x1080", True))


def capture_figures(desk, exes, runs, modes, sizes, gap):
    for mode in modes:
        for size, slow in CAPTURE_CONFIGS:
            if size not in sizes:
                continue
            for exe in exes:
                rows = measure_captures(desk, exe, size, mode, runs, slow, gap)
                wsl = "wsl.exe 1 s a run" if slow else "wsl.exe at once"
                print(f"[{exe}] {mode} mode, {size}, {wsl}, {gap:g} s between captures; {load()}")
                print(f"    Alt+S to overlay started: {summary([r['overlay'] for r in rows])}")
                print_stages(rows, ("key to admitted", "admitted to launching",
                                    "launching to overlay"))
                print(f"    Wine's floor (bare CreateProcessW to the stand-in's start): "
                      f"{summary([r['launch floor'] for r in rows])}")
                print(f"    overlay started minus that floor, each capture: "
                      f"{summary([r['overlay minus floor'] for r in rows])}")
                print(f"    picture landed to path: {summary([r['path'] for r in rows])}")
                print_stages(rows, ("landed to saving", "store", "saved to path"))


def save_figures(desk, exes, runs):
    for mode in ("windows", "wsl"):
        results, stages = measure_save_clipboard(desk, exes, runs, mode)
        print(f"--save-clipboard --no-copy, 1920x1080, {mode} mode, wsl.exe 1 s a run; {load()}")
        print(f"    a do-nothing program: {summary(results['nothing'])}")
        print(f"    one that opens and closes the clipboard: {summary(results['clipboard'])}")
        for exe in exes:
            print(f"    [{exe}]: {summary(results[exe])}")
            print(f"      minus the do-nothing program, run by run: "
                  f"{summary([a - b for a, b in zip(results[exe], results['nothing'])])}")
            print_stages([dict(zip(stages[exe], v)) for v in zip(*stages[exe].values())],
                         tuple(stages[exe]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--parts", default="start,capture,overlay,save,store,memory,engine",
                        help="which figures, comma-separated: start, capture, overlay, save, "
                        "store, memory, engine, dense (not in the default)")
    parser.add_argument("--modes", default="wsl,windows", help="capture figures of these modes")
    parser.add_argument("--sizes", default="1920x1080,3840x2160",
                        help="capture figures of these picture sizes")
    parser.add_argument("--gap", type=float, default=0.3,
                        help="seconds between the capture figures' captures (10 and more: "
                        "each is the first after the program's rest)")
    parser.add_argument("--exe", action="append", default=[],
                        help="a tovik.exe to measure (repeatable; default build-win/tovik.exe)")
    args = parser.parse_args()
    exes = [os.path.abspath(e) for e in args.exe] or [os.path.join(wine_program.BUILD,
                                                                    "tovik.exe")]
    parts = args.parts.split(",")
    print(f"tovik.exe under Wine; {load()} on {os.cpu_count()} CPUs; medians of {args.runs}")
    desk = Desktop(display=os.environ["DISPLAY"])
    try:
        if "start" in parts:
            for settings_exist, label in ((False, "first start"), (True, "start with settings")):
                for exe in exes:
                    times = [measure_start(desk, exe, settings_exist) for _ in range(args.runs)]
                    print(f"[{exe}] start-up to status on screen, {label}: {summary(times)}")
        if "capture" in parts:
            capture_figures(desk, exes, args.runs, args.modes.split(","), args.sizes.split(","),
                            args.gap)
        if "overlay" in parts:
            two_write_figures(desk, exes, args.runs, args.modes.split(","), args.sizes.split(","))
        if "dense" in parts:
            dense_figures(desk, exes, args.runs)
        if "save" in parts:
            save_figures(desk, exes, args.runs)
        if "store" in parts:
            store_figures(args.runs)
        if "memory" in parts:
            for exe in exes:
                program, server = measure_memory(desk, exe, rest_seconds=5)
                total = sum(kib for _, _, kib in program)
                print(f"[{exe}] memory at rest (PSS of tovik.exe): {total / 1024:.1f} MiB")
                for pid, name, kib in program + server:
                    print(f"    {pid:7d} {name:24s} {kib / 1024:7.1f} MiB")
        if "engine" in parts:
            engine_figures.run(desk, exes, args.runs,
                               os.environ.get("TOVIK_LINUX_PROGRAM",
                                              os.path.join(wine_program.ROOT, "build", "tovik")))
    finally:
        desk.x.close()


if __name__ == "__main__":
    main()
