"""`tovik.exe --save-clipboard` under Wine, run as a shell in WSL runs it: a picture put
on the Wine clipboard by the fake overlay, the stored file through the \\\\wsl$ share,
standard output byte for byte, and the clipboard read from X afterwards (run-wine)."""

import json
import os
import pty
import re
import select
import subprocess
import unittest

import wine_program
from desktop import wait_until
from wine_program import DISTRO, USER, WineDesktopTest, WineTovik
from status_texts import NO_PICTURE

SCREENSHOTS = f"/home/{USER}/screenshots/"


def picture(x, y):
    return ((x * 13) & 255, (y * 3) & 255, (x * y) & 255, 255 if (x + y) % 5 else 90)


class SaveClipboardTest(WineDesktopTest):


    def setUp(self):
        self.tovik = WineTovik(self.desktop)
        self.addCleanup(self.tovik.remove_home)

    def put_picture(self, width=83, height=47, formats="png,dibv5"):
        """Lands a PNG on the Wine clipboard through the fake overlay, as a clip would."""
        path = os.path.join(self.tovik.home, "clip.png")
        wine_program.write_png(path, width, height, picture)
        env = dict(self.tovik.env, FAKE_SNIP_FILE=wine_program.windows_path(path),
                   FAKE_SNIP_DELAY="0", FAKE_SNIP_FORMATS=formats)
        subprocess.run(["wine", os.path.join(self.tovik.app, "explorer.exe"), "--land"],
                       env=env, check=True, timeout=60, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return wine_program.read_png(path)

    def put_text(self, text):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(),
                       env=self.desktop.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def clipboard_becomes(self, text):
        return wait_until(lambda: self.desktop.clipboard_text() == text, timeout=10,
                          interval=0.2)

    def save(self, *options):
        return subprocess.run(["wine", os.path.join(self.tovik.app, "tovik.exe"),
                               "--save-clipboard", *options],
                              env=self.tovik.env, capture_output=True, timeout=90,
                              stdin=subprocess.DEVNULL)

    def test_stores_the_picture_prints_its_linux_path_without_cr_and_copies_it(self):
        expected = self.put_picture()
        result = self.save()
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1, repr(out))
        self.assertNotIn("\r", out)
        path = out[:-1]
        self.assertTrue(path.startswith(SCREENSHOTS) and path.endswith(".png"), path)
        self.assertEqual(wine_program.read_png(self.tovik.saved_file(path)), expected)
        self.assertTrue(self.clipboard_becomes(path), self.desktop.clipboard_text())
        self.assertEqual(result.stderr, b"", "nothing but the path is printed")

    def test_verbose_writes_the_log_lines_on_standard_error_without_cr(self):
        self.put_picture()
        result = self.save("--verbose", "--no-copy")
        self.assertEqual(result.returncode, 0, result.stderr)
        path = result.stdout.decode().strip()
        self.assertIn(f"saved file {path}".encode(), result.stderr)
        self.assertNotIn(b"\r", result.stderr)

    def test_in_windows_mode_the_wsl_form_is_the_mnt_path_that_a_wsl_shell_opens(self):
        os.makedirs(self.tovik.config_dir)
        with open(self.tovik.settings_path, "w") as f:
            json.dump({"hotkey": "ALT+S", "wsl_distro": DISTRO,
                       "wsl_output_dir": f"/home/{USER}/screenshots", "insertion_mode": "paste",
                       "storage_mode": "windows", "windows_output_dir": "C:\\tovik shots"}, f)
        for options, pattern in ((("--format", "wsl"), r"/mnt/c/tovik shots/(\S+\.png)"),
                                 (("--format=at",), r"@C:\\tovik shots\\(\S+\.png)"),
                                 (("--format", "quoted"), r"'C:\\tovik shots\\(\S+\.png)'")):
            with self.subTest(options=options):
                expected = self.put_picture()
                result = self.save(*options, "--no-copy")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                match = re.fullmatch(pattern + "\n", result.stdout.decode())
                self.assertTrue(match, result.stdout)
                stored = self.tovik.drive_c("tovik shots", match.group(1))
                self.assertEqual(wine_program.read_png(stored), expected)

    def test_in_windows_mode_path_wsl_puts_the_mnt_path_in_each_wrapper(self):
        os.makedirs(self.tovik.config_dir)
        with open(self.tovik.settings_path, "w") as f:
            json.dump({"hotkey": "ALT+S", "wsl_distro": DISTRO,
                       "wsl_output_dir": f"/home/{USER}/screenshots", "insertion_mode": "paste",
                       "storage_mode": "windows", "windows_output_dir": "C:\\tovik shots"}, f)
        for options, pattern in (
                (("--path", "wsl", "--format", "quoted"), r"'/mnt/c/tovik shots/(\S+\.png)'"),
                (("--format=at", "--path=wsl"), r"@/mnt/c/tovik shots/(\S+\.png)"),
                (("--path", "wsl", "--format", "markdown"),
                 r"!\[screenshot\]\(</mnt/c/tovik shots/(\S+\.png)>\)")):
            with self.subTest(options=options):
                expected = self.put_picture()
                result = self.save(*options)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                match = re.fullmatch(pattern + "\n", result.stdout.decode())
                self.assertTrue(match, result.stdout)
                stored = self.tovik.drive_c("tovik shots", match.group(1))
                self.assertEqual(wine_program.read_png(stored), expected)
                # The printed text replaces the picture on the clipboard.
                self.assertTrue(self.clipboard_becomes(match.group(0)[:-1]),
                                self.desktop.clipboard_text())

    def test_a_picture_in_a_format_it_cannot_read_is_named(self):
        for formats, names in (("jfif", "JFIF"), ("emf", "CF_ENHMETAFILE")):
            with self.subTest(formats=formats):
                self.put_picture(formats=formats)
                for argv in (["--save-clipboard"], ["--paste-png"]):
                    result = subprocess.run(
                        ["wine", os.path.join(self.tovik.app, "tovik.exe"), *argv],
                        env=self.tovik.env, capture_output=True, timeout=90,
                        stdin=subprocess.DEVNULL)
                    self.assertEqual((result.returncode, result.stdout), (1, b""), argv)
                    self.assertRegex(result.stderr.decode(),
                                     r"^the clipboard holds a picture tovik cannot read \("
                                     + names + r"(, [^)]+)?\)\n$")
        self.assertEqual(os.listdir(self.tovik.share), [])

    def paste(self, *options, stdout=subprocess.PIPE):
        return subprocess.run(["wine", os.path.join(self.tovik.app, "tovik.exe"), "--paste-png",
                               *options], env=self.tovik.env, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=90, stdin=subprocess.DEVNULL)

    def test_paste_png_writes_the_pictures_png_byte_for_byte_and_stores_nothing(self):
        self.put_text("before")
        expected = self.put_picture(width=129, height=66)
        result = self.paste()
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        out = os.path.join(self.tovik.home, "pasted.bin")
        with open(out, "wb") as f:
            f.write(result.stdout)
        # A "\n" made "\r\n" on the way would break the signature and every chunk.
        self.assertEqual(wine_program.read_png(out), expected)
        self.assertEqual(os.listdir(self.tovik.share), [])
        self.assertFalse(os.path.exists(self.tovik.settings_path), "no settings file written")
        self.assertNotEqual(self.desktop.clipboard_text(), "before")
        again = self.save("--no-copy")
        self.assertEqual(again.returncode, 0, "the picture is still on the clipboard")

    def test_paste_png_refuses_a_terminal(self):
        self.put_picture()
        primary, secondary = pty.openpty()
        self.addCleanup(os.close, primary)
        self.addCleanup(os.close, secondary)
        result = self.paste(stdout=secondary)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.decode(), "--paste-png writes PNG bytes: send standard "
                         "output to a file or a program, not a terminal\n")
        readable, _, _ = select.select([primary], [], [], 0)
        self.assertNotIn(b"PNG", os.read(primary, 65536) if readable else b"")

    def test_formats_and_no_copy(self):
        for options, expect in ((("--format", "markdown", "--no-copy"), "markdown"),
                                (("--format=windows",), "windows")):
            with self.subTest(options=options):
                self.put_text("before")
                self.put_picture()
                result = self.save(*options)
                self.assertEqual(result.returncode, 0, result.stderr)
                text = result.stdout.decode()
                self.assertNotIn("\r", text)
                text = text[:-1]
                if expect == "markdown":
                    self.assertRegex(text, r"^!\[screenshot\]\(" + SCREENSHOTS + r"[^)]+\.png\)$")
                    # --no-copy: the picture stays, no text replaces it.
                    self.assertNotEqual(self.desktop.clipboard_text(), text)
                else:
                    self.assertTrue(text.startswith(f"\\\\wsl$\\{DISTRO}\\home\\{USER}\\"), text)
                    self.assertTrue(self.clipboard_becomes(text), self.desktop.clipboard_text())

    def test_ten_copies_started_together_each_store_the_picture(self):
        # Each copy opens the clipboard for its read while the others do the same: a
        # clipboard that another copy holds is waited for, never a failure.
        expected = self.put_picture()
        runs = [subprocess.Popen(["wine", os.path.join(self.tovik.app, "tovik.exe"),
                                  "--save-clipboard", "--no-copy"],
                                 env=self.tovik.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(10)]
        paths = []
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual((run.returncode, err.decode()), (0, ""))
            paths.append(out.decode().rstrip("\n"))
        self.assertEqual(len(set(paths)), 10, paths)
        for path in paths:
            self.assertTrue(path.startswith(SCREENSHOTS), path)
            self.assertEqual(wine_program.read_png(self.tovik.saved_file(path)), expected)

    def test_no_picture_fails_with_exit_code_1_and_the_reason(self):
        self.put_text("just text")
        result = self.save()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(), NO_PICTURE + "\n", "one plain line")
        self.assertEqual(self.desktop.clipboard_text(), "just text")
        self.assertEqual(os.listdir(self.tovik.share), [])

    def test_bad_options_exit_2_with_the_usage(self):
        for options in (("--format", "html"), ("--no-copy", "--no-copy"), ("--bogus",),
                        ("--format", "windows", "--path", "wsl"), ("--paste-png",)):
            with self.subTest(options=options):
                result = self.save(*options)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"Usage: tovik.exe", result.stderr)


if __name__ == "__main__":
    unittest.main()
