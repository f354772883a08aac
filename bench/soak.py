#!/usr/bin/env python3
"""Many captures in one running program, to find what grows and what stays at rest:
the Linux program (build/tovik on a private Xvfb desktop, as the end-to-end suite
runs it) or tovik.exe under Wine (the display and prefix of tests/wine/wine-env.sh;
bench/soak sets them up). Every capture is checked: it completes, the path on the
clipboard is the one logged, and the stored file is a whole PNG of the picture's size
(every chunk's CRC and the image data's Adler-32), which is then removed. --size picks
the pictures: 1080p, 4k, 8k, or mix (1080p, 4K and 8K in turn); the stand-in overlay
reads the next one's size from a file (FAKE_SNIP_SIZE_FILE).

After the warm-up and every --every captures it prints, summed over the program's
process tree (for the Linux program: tovik and its WebKit processes; under Wine: the
Linux processes that run tovik.exe, which hold its threads and the descriptors
behind its handles): proportional and resident set size, threads, open descriptors;
under Wine also the Wine server's descriptors and size (shared by every Wine program
of the prefix, and the keeper of the Windows handles). Beside them, the program's
own process alone: "own" is its private memory (its resident anonymous pages, which
the allocator holds; under Wine the RSS of the process that runs tovik.exe), "threads"
its threads, and "peak" the most its resident memory rose above its figure before a
capture, over the captures since the last line. With --rest S (default 10) each line after a capture
is followed by one S seconds later, with nothing happening in between ("at rest");
the captures go on after it.

  bench/soak.py --build linux|windows [--captures 500] [--every 100] [--warmup 20]
                [--size 1080p|4k|8k|mix] [--rest 10]
Goals: after the warm-up, memory grows by less than 1 MiB per 100 captures, threads
and descriptors not at all; at rest the program's own private memory is within 8 MiB
of its figure before the first capture, with at most 6 threads of its own.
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

SIZES = {"1080p": [(1920, 1080)], "4k": [(3840, 2160)], "8k": [(7680, 4320)],
         "mix": [(1920, 1080), (3840, 2160), (7680, 4320)]}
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


def check_png(path, size):
    """Fails unless the file is a whole, undamaged 8-bit RGBA or RGB PNG of `size`."""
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
    if (width, height) != size or depth != 8 or colour not in (2, 6):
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


def own_figures(pid, anonymous_only):
    """(private KiB, threads, peak RSS KiB) of the program's own process."""
    private = peak = threads = 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:" if anonymous_only else "VmRSS:"):
                    private = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
                elif line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
    except OSError:
        pass
    return private, threads, peak


def resident(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    except (OSError, StopIteration):
        return 0


def reset_peak(pid):
    """The kernel's peak resident size of `pid` starts again from its current size."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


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

    anonymous_only = True  # its file pages are shared with other programs

    def __init__(self, program, size_file):
        self.desk = Desktop()
        self.tovik = Tovik(self.desk, program=program, probe=False,
                           FAKE_SNIP_SIZE_FILE=size_file, FAKE_SNIP_DELAY="0.05")

    def start(self):
        self.tovik.start()
        if not wait_until(lambda: any(e.family == "tray.ready" for e in self.tovik.log_events()),
                          timeout=30):
            raise RuntimeError("tovik did not start")
        self.desk.other_window()  # Alt+S reaches the program through its global grab

    def trigger(self):
        self.desk.key("alt+s")

    def clipboard(self):
        return clipboard_text(self.desk)

    def stored(self, linux_path):
        return self.tovik.saved_file(linux_path)

    def processes(self):
        return process_tree(self.tovik.process.pid)

    def own(self):
        return self.tovik.process.pid

    def extra(self):
        return ""

    def stop(self):
        self.tovik.stop()
        self.tovik.remove_home()
        self.desk.stop()


class WindowsProgram:
    name = "build-win/tovik.exe (Wine)"

    anonymous_only = False  # Wine maps much of the program anonymously itself

    def __init__(self, program, size_file):
        import wine_program
        self.wine = wine_program
        self.desk = Desktop(display=os.environ["DISPLAY"])
        self.tovik = wine_program.WineTovik(
            self.desk, program=program, FAKE_SNIP_SIZE_FILE=wine_program.windows_path(size_file),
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
        return clipboard_text(self.desk)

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

    def own(self):
        # The process whose command line names tovik.exe itself (not the wine loader's
        # start of it) and that holds the most threads.
        pids = self.processes()
        return max(pids, key=lambda pid: figures(pid)[2]) if pids else self.tovik.process.pid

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


def clipboard_text(desk):
    """The clipboard's text; None while xclip gets no answer (Wine's clipboard can
    keep it waiting while tovik.exe holds the clipboard)."""
    import subprocess
    try:
        return desk.clipboard_text()
    except subprocess.TimeoutExpired:
        return None


def thread_names(pid):
    """The names of a process's threads, as the kernel keeps them."""
    out = []
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def sample(program, done, started, peak=0, label="captures"):
    pids = program.processes()
    pss, rss, threads, fds = summed(pids)
    own, own_threads, _ = own_figures(program.own(), program.anonymous_only)
    peak_text = f"  peak +{peak / 1024:6.1f} MiB" if peak else ""
    print(f"{done:5d} {label:8s}  own {own / 1024:7.1f} MiB  threads {own_threads:3d}{peak_text}"
          f"  | tree: PSS {pss / 1024:8.1f} MiB  RSS {rss / 1024:8.1f} MiB  "
          f"threads {threads:3d}  fds {fds:4d}{program.extra()}  "
          f"({time.monotonic() - started:.0f} s, load {os.getloadavg()[0]:.1f})", flush=True)
    if VERBOSE:
        print("       own threads: " + " ".join(thread_names(program.own())), flush=True)
        print("       " + " ".join(f"{n}:{figures(p)[1] // 1024}M/{figures(p)[2]}t/{figures(p)[3]}fd"
                                   for n, p in zip(names(pids), pids)), flush=True)
    return {"pss": pss, "rss": rss, "threads": threads, "fds": fds, "own": own,
            "own_threads": own_threads}


def run(program, captures, every, warmup, sizes, size_file, rest):
    reader = LogReader(program.tovik.log_path)
    seen_paths = set()
    samples = {}
    started = time.monotonic()
    program.start()
    samples[0] = sample(program, 0, started, label="at start")
    rested = {}
    peak = 0
    stored_sizes = []
    for n in range(1, captures + 1):
        size = sizes[(n - 1) % len(sizes)]
        with open(size_file, "w") as f:
            f.write(f"{size[0]}x{size[1]}\n")
        own = program.own()
        before = resident(own)
        reset_peak(own)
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
        peak = max(peak, own_figures(own, program.anonymous_only)[2] - before)
        stored = program.stored(path)
        check_png(stored, size)
        stored_sizes.append(os.path.getsize(stored))
        os.remove(stored)
        if n in (1, 10) or n == warmup or n % every == 0 or n == captures:
            samples[n] = sample(program, n, started, peak)
            if VERBOSE:
                print(f"       stored PNG: {max(stored_sizes) / 2**20:.2f} MiB at most", flush=True)
            peak = 0
            stored_sizes = []
            if rest:
                time.sleep(rest)
                rested[n] = sample(program, n, started, label="at rest")
    if rested:
        start = samples[0]
        worst = max(rested.values(), key=lambda r: r["own"])
        print(f"at rest: own private memory at most {(worst['own'] - start['own']) / 1024:+.1f} MiB"
              f" from the start ({start['own'] / 1024:.1f} MiB), threads of its own at most "
              f"{max(r['own_threads'] for r in rested.values())}", flush=True)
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
    parser.add_argument("--size", choices=sorted(SIZES), default="1080p")
    parser.add_argument("--rest", type=float, default=10.0,
                        help="seconds of rest before the line after each printed one (0: none)")
    parser.add_argument("--verbose", action="store_true",
                        help="each process's figures and the program's thread names too")
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    sizes = SIZES[args.size]
    import tempfile
    handle, size_file = tempfile.mkstemp(prefix="tovik-soak-size-")
    os.close(handle)
    if args.build == "linux":
        program = LinuxProgram(args.program or desktop.PROGRAM, size_file)
    else:
        program = WindowsProgram(args.program, size_file)
    shown = ", ".join(f"{w}x{h}" for w, h in sizes)
    print(f"=== {program.name}: {args.captures} captures of {shown}", flush=True)
    try:
        samples = run(program, args.captures, args.every, args.warmup, sizes, size_file,
                      args.rest)
    finally:
        program.stop()
        os.remove(size_file)
    report(samples, args.warmup)


if __name__ == "__main__":
    main()
