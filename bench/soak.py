#!/usr/bin/env python3
"""Many captures of a 1920x1080 picture in one running program, to find what grows:
the Linux program (build/tovik on a private Xvfb desktop, as the end-to-end suite
runs it) or tovik.exe under Wine (the display and prefix of tests/wine/wine-env.sh;
bench/soak sets them up). Every capture is checked: it completes, the path on the
clipboard is the one logged, and the stored file is a whole 1920x1080 PNG (every
chunk's CRC and the image data's Adler-32), which is then removed.

After the warm-up and every --every captures it prints, summed over the program's
process tree (for the Linux program: tovik and its WebKit processes; under Wine: the
Linux processes that run tovik.exe, which hold its threads and the descriptors
behind its handles): proportional and resident set size, threads, open descriptors;
under Wine also the Wine server's descriptors and size (shared by every Wine program
of the prefix, and the keeper of the Windows handles).

  bench/soak.py --build linux|windows [--captures 500] [--every 100] [--warmup 20]
Goal: after the warm-up, memory grows by less than 1 MiB per 100 captures, threads
and descriptors not at all.
"""

import argparse
import os
import re
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import desktop  # noqa: E402
from desktop import Desktop, Tovik, process_tree, wait_until  # noqa: E402

SIZE = (1920, 1080)
VERBOSE = False
SAVED = re.compile(r"saved file (\S+)")


class LogReader:
    """The program's log read as it grows: the "saved file" paths and the failures."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.saved = []
        self.completed = 0
        self.errors = []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if 'family="save.done"' in line:
                found = SAVED.search(line)
                self.saved.append(found.group(1) if found else "")
            elif 'family="save.complete"' in line:
                self.completed += 1
            elif 'family="pipeline.error"' in line:
                self.errors.append(line)


def check_png(path):
    """Fails unless the file is a whole, undamaged 8-bit RGBA or RGB PNG of SIZE."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != desktop.PNG_SIGNATURE:
        raise AssertionError(f"{path}: not a PNG")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: CRC mismatch in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    else:
        raise AssertionError(f"{path}: no IEND")
    width, height, depth, colour = header[:4]
    if (width, height) != SIZE or depth != 8 or colour not in (2, 6):
        raise AssertionError(f"{path}: header {header}")
    channels = 4 if colour == 6 else 3
    if len(zlib.decompress(b"".join(idat))) != height * (width * channels + 1):
        raise AssertionError(f"{path}: image data of the wrong size")


def figures(pid):
    """(PSS KiB, RSS KiB, threads, descriptors) of one process; zeros once it is gone."""
    pss = rss = threads = fds = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss = int(line.split()[1])
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        pass
    return pss, rss, threads, fds


def summed(pids):
    totals = [0, 0, 0, 0]
    for pid in pids:
        for i, value in enumerate(figures(pid)):
            totals[i] += value
    return totals


def wineserver_pids():
    prefix = os.environ.get("WINEPREFIX", "")
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if not f.read().strip().startswith("wineserver"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            if not prefix or f"WINEPREFIX={prefix}".encode() in env:
                found.append(int(entry))
        except OSError:
            pass
    return found


class LinuxProgram:
    name = "build/tovik (Xvfb)"

    def __init__(self, program):
        self.desk = Desktop()
        self.tovik = Tovik(self.desk, program=program, probe=False,
                           FAKE_SNIP_SIZE=f"{SIZE[0]}x{SIZE[1]}", FAKE_SNIP_DELAY="0.05")

    def start(self):
        self.tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in self.tovik.log_events()),
                          timeout=30):
            raise RuntimeError("tovik did not start")
        self.desk.other_window()  # Alt+S reaches the program through its global grab

    def trigger(self):
        self.desk.key("alt+s")

    def clipboard(self):
        return self.desk.clipboard_text()

    def stored(self, linux_path):
        return self.tovik.saved_file(linux_path)

    def processes(self):
        return process_tree(self.tovik.process.pid)

    def extra(self):
        return ""

    def stop(self):
        self.tovik.stop()
        self.tovik.remove_home()
        self.desk.stop()


class WindowsProgram:
    name = "build-win/tovik.exe (Wine)"

    def __init__(self, program):
        import wine_program
        self.wine = wine_program
        self.desk = Desktop(display=os.environ["DISPLAY"])
        self.tovik = wine_program.WineTovik(self.desk, program=program,
                                            FAKE_SNIP_SIZE=f"{SIZE[0]}x{SIZE[1]}",
                                            FAKE_SNIP_DELAY="0.05")

    def start(self):
        self.tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in self.tovik.log_events()),
                          timeout=90):
            raise RuntimeError("tovik.exe did not start")
        time.sleep(1.0)

    def trigger(self):
        self.tovik.tray_menu(0)  # Trigger Capture

    def clipboard(self):
        return self.desk.clipboard_text()

    def stored(self, linux_path):
        return self.tovik.saved_file(linux_path)

    def processes(self):
        # `wine` hands tovik.exe to a process of its own; the tree below the one we
        # started holds it (the Wine server is not part of it).
        app = os.path.join(self.tovik.app, "tovik.exe").encode()
        found = []
        for pid in process_tree(self.tovik.process.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read()
                if app in command or b"tovik.exe" in command:
                    found.append(pid)
            except OSError:
                pass
        return found or process_tree(self.tovik.process.pid)

    def extra(self):
        import subprocess
        pss, rss, _, fds = summed(wineserver_pids())
        probe = os.path.join(self.wine.TESTS, "probe_child.exe")
        counted = subprocess.run(["wine", probe, "handles", "tovik.exe"], env=self.tovik.env,
                                 capture_output=True, text=True, timeout=60).stdout.split()
        handles = " ".join(counted[:1]) or "?"
        windows_threads = " ".join(counted[1:2]) or "?"
        return (f"  handles {handles}  Windows threads {windows_threads}"
                f"  wineserver: {fds} fds, PSS {pss / 1024:.1f} MiB")

    def stop(self):
        self.tovik.stop()
        self.tovik.remove_home()


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def sample(program, done, started):
    pids = program.processes()
    pss, rss, threads, fds = summed(pids)
    print(f"{done:5d} captures  PSS {pss / 1024:8.1f} MiB  RSS {rss / 1024:8.1f} MiB  "
          f"threads {threads:3d}  fds {fds:4d}{program.extra()}  "
          f"({time.monotonic() - started:.0f} s, load {os.getloadavg()[0]:.1f})", flush=True)
    if VERBOSE:
        print("       " + " ".join(f"{n}:{figures(p)[1] // 1024}M/{figures(p)[2]}t/{figures(p)[3]}fd"
                                   for n, p in zip(names(pids), pids)), flush=True)
    return {"pss": pss, "rss": rss, "threads": threads, "fds": fds}


def run(program, captures, every, warmup):
    reader = LogReader(program.tovik.log_path)
    seen_paths = set()
    samples = {}
    started = time.monotonic()
    program.start()
    samples[0] = sample(program, 0, started)
    for n in range(1, captures + 1):
        program.trigger()
        if not wait_until(lambda: (reader.poll(), reader.completed >= n or reader.errors)[1],
                          timeout=60, interval=0.02):
            raise RuntimeError(f"capture {n} did not complete")
        if reader.errors:
            raise RuntimeError(f"capture {n} failed: {reader.errors[0]}")
        path = reader.saved[n - 1]
        if path in seen_paths:
            raise AssertionError(f"capture {n}: path {path} given twice")
        seen_paths.add(path)
        if not wait_until(lambda: program.clipboard() == path, timeout=10, interval=0.02):
            raise AssertionError(f"capture {n}: the clipboard holds {program.clipboard()!r}, "
                                 f"not {path!r}")
        stored = program.stored(path)
        check_png(stored)
        os.remove(stored)
        if n == warmup or n % every == 0 or n == captures:
            samples[n] = sample(program, n, started)
    return samples


def report(samples, warmup):
    if warmup not in samples:
        return
    last = max(samples)
    base, end = samples[warmup], samples[last]
    span = (last - warmup) / 100
    if span <= 0:
        return
    print(f"after the warm-up ({warmup} -> {last} captures): "
          f"PSS {(end['pss'] - base['pss']) / 1024 / span:+.2f} MiB per 100, "
          f"RSS {(end['rss'] - base['rss']) / 1024 / span:+.2f} MiB per 100, "
          f"threads {end['threads'] - base['threads']:+d}, fds {end['fds'] - base['fds']:+d}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", choices=("linux", "windows"), required=True)
    parser.add_argument("--program", help="another build than build/tovik or build-win/tovik.exe")
    parser.add_argument("--captures", type=int, default=500)
    parser.add_argument("--every", type=int, default=100)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--verbose", action="store_true", help="each process's figures too")
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    if args.build == "linux":
        program = LinuxProgram(args.program or desktop.PROGRAM)
    else:
        program = WindowsProgram(args.program)
    print(f"=== {program.name}: {args.captures} captures of {SIZE[0]}x{SIZE[1]}", flush=True)
    try:
        samples = run(program, args.captures, args.every, args.warmup)
    finally:
        program.stop()
    report(samples, args.warmup)


if __name__ == "__main__":
    main()
