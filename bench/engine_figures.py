"""Figures of the HUD page in a real engine and of the page's rest, for
bench/windows_figures.py (part "engine") on its display and prefix:

  tovik.exe with the stand-in WebView2 runtime in its engine mode (Chromium behind it,
  tests/win32/standin/engine_relay.mjs):
    start -> page painted      process start -> the first frame of the loaded page
                               painted in the web view's window (the stand-in's mark)
    show -> painted            a tray click that shows the hidden HUD -> the first
                               fresh frame painted, from awake (hidden 0.5 s) and from
                               suspended (hidden past the rest time, TrySuspend done)
    engine memory              PSS of Chromium's processes, the renderer that serves
                               the page and all of them, awake (shown) and suspended
  build/tovik (the Linux program) on the same display:
    show -> painted            a tray click that shows the hidden HUD -> its status
                               text on screen (pixels read from the X server), from
                               awake and from asleep (the web process ended, the page
                               loaded again)
    memory at rest             PSS of its whole process tree (the program and WebKit's
                               processes), shown, and hidden past the rest time
Targets: suspended <= 1/3 of awake; show -> painted <= 150 ms from suspended; the
Linux program hidden for a minute under 80 MiB for the whole tree.
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import wine_program  # noqa: E402
from desktop import Tovik, wait_until  # noqa: E402
from desktop_figures import pss_kib, process_name, process_tree  # noqa: E402
from wine_engine_test_page import RELAY, STANDIN, Relay  # noqa: E402
from wine_program import WineTovik  # noqa: E402

REST_MS = 2000
PAINTED = re.compile(r"^painted first frame since shown at ([0-9.]+)$")


def median_ms(values):
    values = sorted(values)
    return values[len(values) // 2] * 1000 if values else float("nan")


def summary(values):
    if not values:
        return "no values"
    values = sorted(values)
    return (f"median {median_ms(values):.0f} ms (min {values[0] * 1000:.0f}, "
            f"max {values[-1] * 1000:.0f}, n={len(values)})")


class EngineRun:
    """tovik.exe with the engine, its journal read for the stand-in's marks."""

    def __init__(self, desk, exe):
        self.relay = Relay(dict(os.environ), os.path.join(os.environ.get("WINE_RUN_DIR", "/tmp"),
                                                          f"figures-relay-{os.getpid()}.txt"))
        self.tovik = WineTovik(desk, program=exe, loader=STANDIN,
                               TOVIK_STANDIN_ENGINE=self.relay.address,
                               TOVIK_PAGE_REST_MS=str(REST_MS))
        self.journal_path = os.path.join(self.tovik.home, "journal.txt")
        self.tovik.env["TOVIK_STANDIN_JOURNAL"] = wine_program.windows_path(self.journal_path)

    def journal(self):
        try:
            with open(self.journal_path, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def painted(self, after):
        """Times of the paintings journalled from line `after` on."""
        return [float(m.group(1)) for m in map(PAINTED.match, self.journal()[after:]) if m]

    def wait_line(self, pattern, after=0, timeout=30):
        return wait_until(lambda: any(re.search(pattern, l) for l in self.journal()[after:]),
                          timeout=timeout, interval=0.01)

    def show_after_hiding(self, asleep):
        """Hides the HUD, waits (past the suspension, or half a second), shows it; the
        seconds from the click that shows it to the first fresh frame painted."""
        self.tovik.tray_click()
        if not wait_until(lambda: self.tovik.state() and not self.tovik.state()["visible"],
                          timeout=10):
            raise RuntimeError("the HUD did not hide")
        if asleep:
            mark = len(self.journal())
            if not self.wait_line(r"^suspended$", after=mark - 40 if mark > 40 else 0,
                                  timeout=REST_MS / 1000 + 15):
                raise RuntimeError("the page was not suspended")
        else:
            time.sleep(0.5)
        before = len(self.journal())
        clicked = time.time()
        self.tovik.tray_click()
        if not wait_until(lambda: self.painted(before), timeout=15, interval=0.005):
            raise RuntimeError("no frame painted after the show")
        return self.painted(before)[0] - clicked

    def chromium(self):
        """(renderer PSS, all of Chromium's PSS) in KiB: the processes under the relay."""
        renderer = total = 0
        for pid in process_tree(self.relay.process.pid):
            if pid == self.relay.process.pid:
                continue
            kib = pss_kib(pid) or 0
            total += kib
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"--type=renderer" in f.read():
                        renderer += kib
            except OSError:
                pass
        return renderer, total

    def stop(self):
        self.tovik.stop()
        self.relay.stop()
        self.tovik.remove_home()


def engine_figures(desk, exes, runs):
    for exe in exes:
        starts, awake, asleep, memory = [], [], [], []
        for _ in range(runs):
            run = EngineRun(desk, exe)
            try:
                started = time.time()
                run.tovik.start()
                if not wait_until(lambda: run.painted(0), timeout=60, interval=0.005):
                    raise RuntimeError("the page was never painted")
                starts.append(run.painted(0)[0] - started)
                if not wait_until(lambda: any(e.family == "tray.ready"
                                              for e in run.tovik.log_events()), timeout=30):
                    raise RuntimeError("tovik.exe did not start")
                time.sleep(3)
                shown = run.chromium()
                awake.append(run.show_after_hiding(asleep=False))
                asleep.append(run.show_after_hiding(asleep=True))
                # Hidden and suspended again, settled, for the memory.
                run.tovik.tray_click()
                run.wait_line(r"^engine lifecycle frozen", after=len(run.journal()) - 5,
                              timeout=REST_MS / 1000 + 15)
                time.sleep(3)
                memory.append((shown, run.chromium()))
            finally:
                run.stop()
        print(f"[{exe}] with the engine (Chromium through the stand-in runtime), "
              f"rest time {REST_MS} ms")
        print(f"    start to page painted: {summary(starts)}")
        print(f"    show to painted, from awake: {summary(awake)}")
        print(f"    show to painted, from suspended: {summary(asleep)}")
        for label, index in (("renderer serving the page", 0), ("all of Chromium", 1)):
            shown = sorted(m[0][index] for m in memory)[len(memory) // 2] / 1024
            rest = sorted(m[1][index] for m in memory)[len(memory) // 2] / 1024
            print(f"    PSS of the {label}: awake {shown:.1f} MiB, suspended {rest:.1f} MiB "
                  f"({rest / shown if shown else float('nan'):.2f} of awake)")


def tree_mib(pid):
    pids = process_tree(pid)
    return sum(pss_kib(p) or 0 for p in pids) / 1024, [(p, process_name(p)) for p in pids]


def linux_rest_figures(desk, program, hidden_seconds, rest_ms=None):
    extra = {"TOVIK_PAGE_REST_MS": str(rest_ms)} if rest_ms is not None else {}
    tovik = Tovik(desk, program=program, probe=False, **extra)
    try:
        tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                          timeout=30):
            raise RuntimeError("build/tovik did not start")
        time.sleep(5)
        shown, names = tree_mib(tovik.process.pid)
        icon = tovik.tray_icon()
        desk.click(icon, 10, 10)
        time.sleep(hidden_seconds)
        hidden, hidden_names = tree_mib(tovik.process.pid)
        rest = "the page's rest off" if rest_ms is not None else "the default rest time"
        print(f"[{program}] memory at rest, PSS of the whole process tree, {rest}")
        print(f"    shown: {shown:.1f} MiB ({', '.join(n for _, n in names)})")
        print(f"    hidden {hidden_seconds} s: {hidden:.1f} MiB "
              f"({', '.join(n for _, n in hidden_names)})")
    finally:
        tovik.stop()
        tovik.remove_home()


# Where the page's status message is, in window pixels: light text on the dark card.
MESSAGE = (60, 60, 120, 12)


def status_on_screen(desk, window):
    x, y, _, _ = desk.geometry(window)
    rows = desk.x.grey_rows(x + MESSAGE[0], y + MESSAGE[1], MESSAGE[2], MESSAGE[3])
    return rows is not None and any(v > 150 for row in rows for v in row)


def linux_show_figures(desk, program, runs):
    awake, asleep = [], []
    for _ in range(runs):
        tovik = Tovik(desk, program=program, probe=False, TOVIK_PAGE_REST_MS="1000")
        try:
            tovik.start()
            if not wait_until(lambda: any(e.family == "tray.ready" for e in tovik.log_events()),
                              timeout=30):
                raise RuntimeError("build/tovik did not start")
            window, icon = tovik.hud(), tovik.tray_icon()
            if not wait_until(lambda: status_on_screen(desk, window), timeout=15):
                raise RuntimeError("the Linux HUD never showed its status")
            for pause, into in ((0.3, awake), (3.0, asleep)):
                desk.click(icon, 10, 10)
                if not wait_until(lambda: not desk.mapped(window), timeout=10):
                    raise RuntimeError("the HUD did not hide")
                time.sleep(pause)
                clicked = time.time()
                desk.click(icon, 10, 10)
                if not wait_until(lambda: desk.mapped(window) and status_on_screen(desk, window),
                                  timeout=15, interval=0.005):
                    raise RuntimeError("the status never came back on screen")
                into.append(time.time() - clicked)
        finally:
            tovik.stop()
            tovik.remove_home()
    print(f"[{program}] show to status on screen (rest time 1 s)")
    print(f"    from awake (hidden 0.3 s): {summary(awake)}")
    print(f"    from asleep (hidden 3 s, web process ended): {summary(asleep)}")


def run(desk, exes, runs, linux_program, hidden_seconds=60):
    engine_figures(desk, exes, runs)
    if linux_program and os.path.exists(linux_program):
        linux_show_figures(desk, linux_program, runs)
        linux_rest_figures(desk, linux_program, hidden_seconds)
        # The same with the rest put off for a day: what the rest saves.
        linux_rest_figures(desk, linux_program, hidden_seconds, rest_ms=86400000)
