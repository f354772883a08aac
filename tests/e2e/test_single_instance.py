"""One tovik per display and settings folder (build/tovik): a start made while another
runs shows that one's HUD and ends; of starts made at the same moment exactly one stays;
nothing of it is left once the program ended, however it ended; and the user's runtime
folder, usable or not, changes none of that."""

import os
import signal
import subprocess
import unittest

import desktop
from desktop import Desktop, Tovik, wait_until

ROUNDS = 50
SHOWN = "tovik: already running; its HUD is shown\n"
SECOND_START = ("INFO", "another start of tovik: the HUD is shown", "app.second_start", 0)
# Holds an abstract socket name (argv[1]) and listens, as another user's program would.
SQUATTER = """
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\\0" + sys.argv[1])
s.listen(4)
print("bound", flush=True)
time.sleep(120)
"""


class Copy:
    """One start of the program, with its own log and standard error in its home."""

    def __init__(self, tovik, tag, env=None, go=None):
        """With `go`, the read end of a pipe, the program starts once a byte comes there."""
        self.log_path = os.path.join(tovik.home, f"log-{tag}.txt")
        self.stderr_path = os.path.join(tovik.home, f"stderr-{tag}.txt")
        argv = [tovik.program]
        if go is not None:
            argv = ["sh", "-c", 'read -r _; exec "$0" </dev/null', tovik.program]
        with open(self.log_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(argv, env=env or tovik.env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL if go is None else go)

    def lines(self):
        return [e.line() for e in desktop.read_log_events(self.log_path)]

    def started(self):
        """Its start-up went as far as the tray: it is the one that runs."""
        return any(line[2] == "tray.ready" for line in self.lines())

    def ended(self):
        return self.process.poll() is not None

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def end(self, how=signal.SIGKILL):
        if not self.ended():
            self.process.send_signal(how)
        return self.process.wait(timeout=10)


def abstract_names(pid):
    """The abstract Unix socket names that the process's descriptors hold."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return {fields[7] for fields in unix_sockets() if fields[6] in inodes}


def unix_sockets():
    """The rows of /proc/net/unix that name an abstract socket."""
    with open("/proc/net/unix") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return [fields for fields in rows if len(fields) >= 8 and fields[7].startswith("@")]


def bound_names():
    return {fields[7] for fields in unix_sockets()}


class SingleInstanceTest(unittest.TestCase):

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.stop)
        self.tovik = Tovik(self.desktop, probe=False)
        self.addCleanup(self.tovik.remove_home)
        # A runtime folder of the test's own, to see what is left in it.
        self.runtime = os.path.join(self.tovik.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.tovik.env["XDG_RUNTIME_DIR"] = self.runtime
        self.copies = []
        self.addCleanup(self._end_all)

    def _end_all(self):
        for copy in self.copies:
            copy.end()

    def start(self, tag, env=None):
        copy = Copy(self.tovik, tag, env)
        self.copies.append(copy)
        return copy

    def start_together(self, tag):
        """Two starts let go by one write: each reads one line break of the same pipe."""
        go_read, go_write = os.pipe()
        pair = [Copy(self.tovik, f"{tag}-{i}", go=go_read) for i in range(2)]
        os.close(go_read)
        self.copies += pair
        os.write(go_write, b"\n\n")
        os.close(go_write)
        return pair

    def start_running(self, tag, env=None):
        copy = self.start(tag, env)
        self.assertTrue(wait_until(copy.started, timeout=30),
                        f"{tag} did not start: {copy.stderr()}")
        return copy

    def assert_refused_and_shown(self, running, second):
        self.assertEqual(second.process.wait(timeout=30), 0, second.stderr())
        # Its own line, and no other (the toolkit's warnings are not the program's).
        said = [line for line in second.stderr().splitlines(keepends=True)
                if line.startswith("tovik:")]
        self.assertEqual(said, [SHOWN], second.stderr())
        self.assertFalse(second.lines(), "the refused start logs nothing")
        self.assertTrue(wait_until(lambda: SECOND_START in running.lines()),
                        "the running one was asked to show its HUD")
        self.assertFalse(running.ended(), "the running one goes on")

    def test_of_two_starts_made_together_exactly_one_stays(self):
        # Each round's survivor is killed, as a crash ends it, and leaves whatever it
        # leaves to the next pair.
        left, settled_pairs = [], []
        for round in range(ROUNDS):
            pair = self.start_together(round)
            # The refused one ends by itself, the other one gets as far as its tray.
            settled = wait_until(lambda: all(c.ended() or c.started() for c in pair), timeout=40)
            self.assertTrue(settled, f"round {round}: {[c.stderr() for c in pair]}")
            running = [c for c in pair if not c.ended()]
            left.append(len(running))
            if len(running) == 1:
                # The survivor takes the refused one's request once its start-up is over.
                wait_until(lambda: SECOND_START in running[0].lines())
                settled_pairs.append((next(c for c in pair if c.ended()), running[0]))
            for copy in pair:
                copy.end()
        print(f"\ncopies left in each of {ROUNDS} rounds: {left}")
        self.assertEqual(left, [1] * ROUNDS)
        for refused, running in settled_pairs:
            self.assertEqual(refused.process.returncode, 0, refused.stderr())
            self.assertIn(SHOWN, refused.stderr())
            self.assertIn(SECOND_START, running.lines())

    def test_quit_and_sigterm_leave_nothing_behind_and_the_next_start_runs(self):
        for ending, code in (("quit", 0), ("sigterm", 128 + signal.SIGTERM),
                             ("sigkill", -signal.SIGKILL)):
            with self.subTest(ending):
                copy = self.start_running(ending)
                held = {name for name in abstract_names(copy.process.pid)
                        if name.startswith("@com.orvanstead.tovik/")}
                self.assertEqual(len(held), 1, abstract_names(copy.process.pid))
                if ending == "quit":
                    self.tovik.choose_in_tray_menu(5)
                    self.assertEqual(copy.process.wait(timeout=15), code)
                else:
                    self.assertEqual(copy.end(getattr(signal, ending.upper())), code)
                self.assertEqual(os.listdir(self.runtime), [])
                self.assertFalse(held & bound_names(), "the name goes with the program")

    def test_a_runtime_folder_that_cannot_be_used_still_lets_one_copy_run(self):
        cases = [("missing", lambda path: None),
                 ("a file", lambda path: open(path, "w").close()),
                 ("read-only", self.make_read_only)]
        for name, make in cases:
            with self.subTest(name):
                path = os.path.join(self.tovik.home, "runtime-" + name.replace(" ", "-"))
                make(path)
                before = sorted(os.listdir(path)) if os.path.isdir(path) else None
                env = dict(self.tovik.env, XDG_RUNTIME_DIR=path)
                running = self.start_running(name, env)
                try:
                    self.assert_refused_and_shown(running, self.start(name + "-second", env))
                    self.assertEqual(sorted(os.listdir(path)) if os.path.isdir(path) else None,
                                     before)
                finally:
                    running.end(signal.SIGTERM)

    def make_read_only(self, path):
        os.mkdir(path, 0o700)
        if os.geteuid() != 0:
            os.chmod(path, 0o500)
            return
        # Root writes through any mode: a read-only mount it cannot.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,mode=0700", "tmpfs", path],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)

    def test_a_name_held_by_another_user_is_said_in_one_line_and_the_program_runs(self):
        if os.geteuid() != 0:
            self.skipTest("taking another user's identity needs root")
        first = self.start_running("first")
        name = next(n for n in abstract_names(first.process.pid)
                    if n.startswith("@com.orvanstead.tovik/"))
        first.end(signal.SIGTERM)
        # The system's Python: the one running the tests may be in a folder of root's.
        squatter = subprocess.Popen(["/usr/bin/python3", "-c", SQUATTER, name[1:]],
                                    stdout=subprocess.PIPE, user=65534, group=65534,
                                    extra_groups=[], cwd="/")
        self.addCleanup(lambda: (squatter.kill(), squatter.wait(), squatter.stdout.close()))
        self.assertEqual(squatter.stdout.readline(), b"bound\n")

        running = self.start_running("beside the squatter")
        said = [line for line in running.stderr().splitlines() if line.startswith("tovik:")]
        self.assertEqual(said, [f"tovik: cannot tell whether another tovik runs (another user's "
                                f"process holds the name {name}); starting"])

    def test_a_start_for_another_settings_folder_runs_beside(self):
        first = self.start_running("first")
        other = dict(self.tovik.env, XDG_CONFIG_HOME=os.path.join(self.tovik.home, "other"))
        # Its own tray icon too: Alt+S stays with the first.
        beside = self.start_running("beside", other)
        self.assertFalse(first.ended())
        self.assertNotIn("already running", beside.stderr())


if __name__ == "__main__":
    unittest.main()
