"""`tovik --save-clipboard` on a private X display: a picture put on the clipboard
with xclip, the command run as a shell would run it, its output, its exit code, the
stored file decoded back, and the clipboard read after the command has ended."""

import json
import os
import pty
import re
import select
import struct
import subprocess
import time
import unittest
import zlib

import desktop
from desktop import Desktop, Tovik, wait_until
from status_texts import NO_PICTURE, READY

LOG_LINE = re.compile(r'^\S+Z\s+(INFO|ERROR) .* family="[a-z_.]+" operation_id=0$')
SCREENSHOTS = f"/home/{desktop.USER}/screenshots/"


def picture(width, height, seed):
    """RGBA rows with colour and alpha that vary over the picture, seed-dependent."""
    return bytes(((x * 7 + y * 3 + seed) & 0xFF, (x * y + seed) & 0xFF, (y * 5) & 0xFF,
                  255 if (x + y) % 3 else (x * 11 + seed) & 0xFF)[c]
                 for y in range(height) for x in range(width) for c in range(4))


def png_of(width, height, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (desktop.PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                               0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def decoded(path):
    """The stored file's size and RGBA pixels, decoded by ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, check=True).stdout.split()
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                            check=True).stdout
    return (int(size[0]), int(size[1])), pixels


class SaveClipboardTest(unittest.TestCase):

    def setUp(self):
        self.desktop = Desktop(tray=False)
        self.addCleanup(self.desktop.stop)
        self.tovik = Tovik(self.desktop, probe=False)
        self.addCleanup(self.tovik.remove_home)
        self.seed = 0

    def put_picture(self, width=97, height=61):
        """Puts a new picture on the clipboard (xclip serves it) and returns its pixels."""
        self.seed += 1
        rgba = picture(width, height, self.seed)
        path = os.path.join(self.tovik.home, "clip.png")
        with open(path, "wb") as f:
            f.write(png_of(width, height, rgba))
        self.put_on_clipboard("image/png", path)
        return (width, height), rgba

    def put_on_clipboard(self, target, path):
        subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-i", path],
                       env=self.desktop.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: target in self.clipboard_targets(), timeout=5))

    def clipboard_targets(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                                env=self.desktop.env, capture_output=True, text=True, timeout=5)
        return result.stdout.split() if result.returncode == 0 else []

    def save(self, *options, timeout=20, cwd=None):
        """Runs the command with its output read to the end, as `p=$(...)` does: a
        background process that kept either pipe open would hold this call up."""
        started = time.monotonic()
        result = subprocess.run([desktop.PROGRAM, "--save-clipboard", *options],
                                env=self.tovik.env, capture_output=True, text=True,
                                timeout=timeout, stdin=subprocess.DEVNULL, cwd=cwd)
        result.seconds = time.monotonic() - started
        return result

    def assert_only_log_lines(self, stderr, then=None):
        lines = stderr.splitlines()
        if then is not None:
            self.assertEqual(lines[-1:], [then], stderr)
            lines = lines[:-1]
        for line in lines:
            self.assertRegex(line, LOG_LINE)

    def stored_pngs(self):
        found = []
        for root, _, names in os.walk(self.tovik.home):
            found += [os.path.join(root, n) for n in names if n.endswith(".png") and
                      n != "clip.png"]
        return found

    def test_each_format_stores_the_picture_prints_and_copies_only_the_text(self):
        share = f"\\\\wsl$\\{desktop.DISTRO}"
        shapes = {
            "path": lambda text: text,
            "wsl": lambda text: text,
            "markdown": lambda text: re.fullmatch(r"!\[screenshot\]\((.*)\)", text).group(1),
            "windows": lambda text: text[len(share):].replace("\\", "/"),
            "at": lambda text: text[1:] if text.startswith("@") else "",
            "quoted": lambda text: re.fullmatch(r"'([^']*)'", text).group(1),
        }
        for options, shape in (((), "path"), (("--format", "path"), "path"),
                               (("--format=markdown",), "markdown"),
                               (("--format", "windows"), "windows"),
                               (("--format", "wsl"), "wsl"), (("--format=at",), "at"),
                               (("--format", "quoted"), "quoted")):
            with self.subTest(options=options):
                size, rgba = self.put_picture()
                result = self.save(*options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.endswith("\n") and result.stdout.count("\n") == 1,
                                repr(result.stdout))
                text = result.stdout[:-1]
                linux_path = shapes[shape](text)
                if shape == "windows":
                    self.assertTrue(text.startswith(share + "\\home\\"), text)
                self.assertTrue(linux_path.startswith(SCREENSHOTS), text)
                self.assertEqual(decoded(self.tovik.saved_file(linux_path)), (size, rgba))
                # Read after the command has ended: the text is still served.
                self.assertEqual(self.desktop.clipboard_text(), text)
                self.assertEqual(result.stderr, "", "nothing but the path is printed")
        self.assertEqual(len(self.stored_pngs()), 7)

    def test_path_chooses_the_form_that_format_wraps(self):
        share = f"\\\\wsl$\\{desktop.DISTRO}"
        for options, pattern in (
                (("--path", "windows", "--format", "quoted"),
                 r"'" + re.escape(share) + r"((?:\\[^\\']+)+\.png)'"),
                (("--format=markdown", "--path=wsl"), r"!\[screenshot\]\((/[^)]+\.png)\)"),
                (("--path", "stored", "--format", "at"), r"@(/\S+\.png)")):
            with self.subTest(options=options):
                size, rgba = self.put_picture()
                result = self.save(*options, "--no-copy")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                match = re.fullmatch(pattern + "\n", result.stdout)
                self.assertTrue(match, result.stdout)
                linux_path = match.group(1).replace("\\", "/")
                self.assertTrue(linux_path.startswith(SCREENSHOTS), linux_path)
                self.assertEqual(decoded(self.tovik.saved_file(linux_path)), (size, rgba))

    def test_a_picture_in_a_format_it_cannot_read_is_named(self):
        # GdkPixbuf reads JPEG and GIF here, as a capture does; WebP it has no loader for.
        path = os.path.join(self.tovik.home, "clip.webp")
        with open(path, "wb") as f:
            f.write(b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00/\x00\x00\x00\x10\x07"
                    b"\x10\x11\x11\x88\x88\xfe\x07\x00")
        self.put_on_clipboard("image/webp", path)
        for argv in (["--save-clipboard"], ["--paste-png"]):
            with self.subTest(argv=argv):
                result = subprocess.run([desktop.PROGRAM, *argv], env=self.tovik.env,
                                        capture_output=True, timeout=20,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(),
                                 "the clipboard holds a picture tovik cannot read (image/webp)\n")
        self.assertEqual(self.stored_pngs(), [])
        self.assertIn("image/webp", self.clipboard_targets(), "the picture stays")

    def paste(self, *options, stdout=subprocess.PIPE):
        return subprocess.run([desktop.PROGRAM, "--paste-png", *options], env=self.tovik.env,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=20,
                              stdin=subprocess.DEVNULL)

    def test_paste_png_writes_the_pictures_png_and_stores_nothing(self):
        size, rgba = self.put_picture(width=131, height=77)
        result = self.paste()
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(desktop.PNG_SIGNATURE))
        out = os.path.join(self.tovik.home, "pasted.bin")
        with open(out, "wb") as f:
            f.write(result.stdout)
        self.assertEqual(decoded(out), (size, rgba))
        self.assertEqual([p for p in self.stored_pngs() if p != out], [])
        self.assertFalse(os.path.exists(self.tovik.settings_path), "no settings file written")
        # The clipboard is not touched: the same picture, no text server.
        self.assertEqual(self.clipboard_targets().count("image/png"), 1)
        self.assertEqual(self.serving_processes(), [])

        verbose = self.paste("--verbose")
        self.assertEqual(verbose.returncode, 0, verbose.stderr)
        self.assertEqual(verbose.stdout, result.stdout)
        self.assert_only_log_lines(verbose.stderr.decode())
        self.assertIn(f"encoded PNG of {size[0]}x{size[1]}", verbose.stderr.decode())

    def test_paste_png_refuses_a_terminal_and_writes_nothing_to_it(self):
        self.put_picture()
        primary, secondary = pty.openpty()
        self.addCleanup(os.close, primary)
        # Kept open until the terminal has been read: a pty without its other end
        # reads as an error, not as empty.
        self.addCleanup(os.close, secondary)
        result = self.paste(stdout=secondary)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), "--paste-png writes PNG bytes: send standard "
                         "output to a file or a program, not a terminal\n")
        # The program has ended: whatever it wrote is there to be read now.
        readable, _, _ = select.select([primary], [], [], 0)
        self.assertEqual(os.read(primary, 4096) if readable else b"", b"")

    def test_verbose_adds_the_log_lines_on_standard_error(self):
        self.put_picture()
        result = self.save("--verbose", "--no-copy")
        self.assertEqual(result.returncode, 0, result.stderr)
        path = result.stdout.strip()
        self.assert_only_log_lines(result.stderr)
        self.assertIn(f"saved file {path}", result.stderr)

    def test_the_copied_text_is_served_until_another_program_takes_the_clipboard(self):
        self.put_picture()
        result = self.save()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(result.seconds, 10)
        server = wait_until(self.serving_processes, timeout=5)
        self.assertEqual(len(server or []), 1, "one process serves the text")
        # It left the caller's session: a closing terminal does not end it.
        self.assertNotEqual(os.getsid(server[0]), os.getsid(0))

        self.put_picture()
        self.assertTrue(wait_until(lambda: not self.serving_processes(), timeout=5),
                        "the server ends once another program owns the clipboard")

    def serving_processes(self):
        """Processes of build/tovik that run with this test's home."""
        mine = f"HOME={self.tovik.home}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/exe") != desktop.PROGRAM:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mine in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                continue
        return found

    def test_no_copy_leaves_the_picture_on_the_clipboard(self):
        size, rgba = self.put_picture()
        result = self.save("--no-copy")
        self.assertEqual(result.returncode, 0, result.stderr)
        path = result.stdout.strip()
        self.assertEqual(decoded(self.tovik.saved_file(path)), (size, rgba))
        self.assertEqual(self.clipboard_targets().count("image/png"), 1)
        again = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"],
                               env=self.desktop.env, capture_output=True, timeout=5).stdout
        self.assertEqual(again, png_of(*size, rgba))
        self.assertEqual(self.serving_processes(), [])

    def test_without_a_picture_it_fails_with_the_reason_and_writes_nothing(self):
        text = os.path.join(self.tovik.home, "note.txt")
        with open(text, "w") as f:
            f.write("just text")
        self.put_on_clipboard("UTF8_STRING", text)
        for options in ((), ("--no-copy",), ("--format", "markdown")):
            with self.subTest(options=options):
                result = self.save(*options)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, NO_PICTURE + "\n", "one plain line")
                self.assertEqual(self.desktop.clipboard_text(), "just text")
        self.assertEqual(self.stored_pngs(), [])
        self.assertFalse(os.path.exists(self.tovik.settings_path), "no settings file written")
        self.assertTrue(wait_until(lambda: not self.serving_processes(), timeout=5))

    def test_a_settings_file_that_breaks_a_rule_is_the_error_and_stays_as_it_was(self):
        os.makedirs(self.tovik.config_dir)
        broken = ('{"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "screenshots",'
                  ' "insertion_mode": "paste"}')
        with open(self.tovik.settings_path, "w") as f:
            f.write(broken)
        self.put_picture()
        result = self.save()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "wsl_output_dir must be an absolute Linux path\n")
        with open(self.tovik.settings_path) as f:
            self.assertEqual(f.read(), broken)
        self.assertEqual(self.stored_pngs(), [])

    def test_a_wsl_form_that_the_folder_has_no_path_for_fails_before_anything_is_written(self):
        os.makedirs(self.tovik.config_dir)
        self.put_picture()
        # Run from a folder of its own: a relative output folder would be made there.
        here = os.path.join(self.tovik.home, "cwd")
        os.makedirs(here)
        for folder in ("\\\\nas\\shots", "shots"):
            with self.subTest(folder=folder):
                with open(self.tovik.settings_path, "w") as f:
                    json.dump({"hotkey": "ALT+S", "wsl_distro": desktop.DISTRO,
                               "wsl_output_dir": f"/home/{desktop.USER}/screenshots",
                               "insertion_mode": "paste", "storage_mode": "windows",
                               "windows_output_dir": folder}, f)
                result = self.save("--format", "wsl", cwd=here)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr,
                                 f"the output folder {folder} has no path inside WSL\n")
                self.assertEqual(os.listdir(here), [], "nothing is written, not even the folder")
                self.assertEqual(self.stored_pngs(), [])
                self.assertIn("image/png", self.clipboard_targets(), "the picture stays")

    def test_an_unreachable_share_is_the_error_and_nothing_is_written(self):
        self.tovik.env.pop("TOVIK_WSL_SHARE_ROOT")
        self.put_picture()
        result = self.save()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^failed to [^\n]*\n$")
        self.assertEqual([p for p in self.stored_pngs()], [])

    def test_bad_arguments_print_the_usage_and_exit_with_2(self):
        for argv in (["--save-clipboard", "--format", "html"], ["--no-copy"],
                     ["--save-clipboard", "--no-copy", "--no-copy"],
                     ["--save-clipboard", "--format", "wsl", "--path", "windows"],
                     ["--paste-png", "--format", "quoted"]):
            with self.subTest(argv=argv):
                result = subprocess.run([desktop.PROGRAM, *argv], env=self.tovik.env,
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn("Usage: tovik", result.stderr)
                self.assertIn("--save-clipboard [--no-copy] [--verbose]\n"
                              "           [--format path|markdown|windows|wsl|at|quoted]",
                              result.stderr)


class BesideARunningTovikTest(unittest.TestCase):

    def test_it_leaves_the_running_program_and_its_settings_file_alone(self):
        self.desktop = Desktop(tray=True)
        self.addCleanup(self.desktop.stop)
        running = Tovik(self.desktop)
        self.addCleanup(running.remove_home)
        self.addCleanup(running.stop)
        running.start()
        self.assertIsNotNone(running.wait_page(message=READY), running.page())
        before = os.stat(running.settings_path)
        with open(running.settings_path) as f:
            settings_text = f.read()
        events_before = len(running.log_events())

        self.put_picture(running)
        result = subprocess.run([desktop.PROGRAM, "--save-clipboard"], env=running.env,
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        path = result.stdout.strip()
        self.assertTrue(os.path.exists(running.saved_file(path)))
        self.assertEqual(self.desktop.clipboard_text(), path)

        time.sleep(0.5)
        self.assertIsNone(running.process.poll(), "the running tovik goes on")
        after = os.stat(running.settings_path)
        self.assertEqual((after.st_mtime_ns, after.st_ino), (before.st_mtime_ns, before.st_ino))
        with open(running.settings_path) as f:
            self.assertEqual(f.read(), settings_text)
        self.assertEqual(running.page()["message"], READY)
        self.assertEqual(len(running.log_events()), events_before, "nothing happened in it")
        # Its hotkey still captures.
        self.desktop.other_window()
        self.desktop.key("alt+s")
        self.assertTrue(wait_until(lambda: (self.desktop.clipboard_text() or "") not in
                                   ("", path) and self.desktop.clipboard_text(), timeout=15))

    def put_picture(self, running):
        path = os.path.join(running.home, "clip.png")
        with open(path, "wb") as f:
            f.write(png_of(40, 30, picture(40, 30, 1)))
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path],
                       env=self.desktop.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main()
