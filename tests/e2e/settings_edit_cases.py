"""The user's edits of settings.json while the program is busy with it, and a settings file
with a value of many megabytes, as both programs' suites check them. A suite mixes these
in beside its program's test class, which gives `self.tovik` (settings_path, snip_log,
saved_file, log_events), `self.desktop`, `self.hold` and `self.wsl_log` (the stand-in
wsl.exe's hold file and log, as paths here), start_ready(), choose(item) (the tray menu's
item), wait_capture_path(prefix) (the path a capture put on the clipboard, once there),
assert_stored(path), wait_card(message, path) (what the card shows once it does),
start_failure(text) (a start with that settings file: the one line that says why it
failed), USER, SCREENSHOTS and WAIT_SECONDS (how long a step of the program may take)."""

import json
import os

from desktop import wait_until
from status_texts import COMPLETE


# A settings file that breaks a rule: its folder is not an absolute path.
BROKEN_RULE_FILE = ('{"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "screenshots",'
                    ' "insertion_mode": "paste"}')
BROKEN_RULE = "wsl_output_dir must be an absolute Linux path"


class BrokenSettingsChecks:
    """A start that a settings file stops, as both programs' suites check it."""

    def start_with_settings(self, text):
        os.makedirs(self.tovik.config_dir, exist_ok=True)
        with open(self.tovik.settings_path, "w") as f:
            f.write(text)
        self.tovik.start()

    def assert_stopped_and_left_alone(self, code, text):
        """Ended with 1 once the user closed the reason, without a hotkey or a tray, and the
        file is as the user wrote it."""
        self.assertEqual(code, 1)
        with open(self.tovik.settings_path) as f:
            self.assertEqual(f.read(), text)
        families = {e.family for e in self.tovik.log_events()}
        self.assertNotIn("shortcut.register", families)
        self.assertNotIn("tray.ready", families)


class SettingsEditCases:
    """Nothing the user saved is written over."""
    WAIT_SECONDS = None

    def settings(self):
        with open(self.tovik.settings_path) as f:
            return json.load(f)

    def save_settings(self, **changes):
        """An editor's save: the whole file, with the user's changes."""
        edited = dict(self.settings(), **changes)
        with open(self.tovik.settings_path + ".saving", "w") as f:
            json.dump(edited, f, indent=4)
        os.replace(self.tovik.settings_path + ".saving", self.tovik.settings_path)

    def whoami_runs(self):
        if not os.path.exists(self.wsl_log):
            return 0
        with open(self.wsl_log, "rb") as f:
            return sum(1 for line in f if line.rstrip(b"\n").endswith(b"whoami\0"))

    def overlay_open(self):
        if not os.path.exists(self.tovik.snip_log):
            return False
        with open(self.tovik.snip_log, errors="replace") as f:
            return "start ms-screenclip:" in f.read()

    def test_an_edit_saved_while_the_overlay_is_open_stays_and_the_next_capture_uses_it(self):
        self.start_ready()
        edited = f"/home/{self.USER}/edited"
        self.choose(0)  # Trigger Capture
        self.assertTrue(wait_until(self.overlay_open, timeout=self.WAIT_SECONDS),
                        "the overlay opened")
        self.save_settings(wsl_output_dir=edited)

        first = self.wait_capture_path(prefix=self.SCREENSHOTS)
        self.assertTrue(first, "the capture stores where the file said when it began: "
                               f"{self.desktop.clipboard_text()}")
        self.assert_stored(first)
        self.assertIsNotNone(self.wait_card(COMPLETE, first), "the card shows the capture")
        self.assertEqual(self.settings()["wsl_output_dir"], edited)

        self.choose(0)
        second = self.wait_capture_path(prefix=edited + "/")
        self.assertTrue(second, "the next capture stores into the edited folder: "
                                f"{self.desktop.clipboard_text()}")
        self.assertTrue(os.path.isfile(self.tovik.saved_file(second)), second)
        self.assertEqual(self.settings()["wsl_output_dir"], edited)

    def test_a_toggle_racing_an_edit_keeps_both(self):
        self.start_ready()
        edited = f"/home/{self.USER}/edited"
        runs = self.whoami_runs()
        open(self.hold, "w").close()
        self.choose(2)  # Toggle WSL/Windows
        # The toggle has read the file and waits for wsl.exe: the user saves then.
        self.assertTrue(wait_until(lambda: self.whoami_runs() > runs, timeout=self.WAIT_SECONDS))
        self.save_settings(wsl_output_dir=edited)
        os.remove(self.hold)
        self.assertTrue(wait_until(lambda: self.settings()["storage_mode"] == "windows",
                                   timeout=self.WAIT_SECONDS), self.settings())
        self.assertEqual(self.settings()["wsl_output_dir"], edited)
        with open(self.tovik.settings_path) as f:
            self.assertTrue(f.read().startswith('{\n  "hotkey": "ALT+S",\n'))
        toggles = [e.line() for e in self.tovik.log_events() if e.family == "storage_mode.toggle"]
        self.assertEqual(toggles, [("INFO", "switched to windows mode", "storage_mode.toggle", 0)])


class HugeSettingsCases(BrokenSettingsChecks):
    """A settings file with a value of many megabytes: the start ends with a short reason."""

    @staticmethod
    def settings_text(storage_mode):
        return ('{"hotkey": "ALT+S", "wsl_distro": "Ubuntu", "wsl_output_dir": "/home/u",'
                ' "insertion_mode": "paste", "storage_mode": "' + storage_mode + '"}')

    def test_a_storage_mode_just_within_the_bound_is_quoted_by_its_first_80_characters(self):
        reason = self.start_failure(self.settings_text("w" * (1024 * 1024 - 200)))
        self.assertIn(": unknown variant `" + "w" * 80 + "\u2026`, expected one of `wsl`, "
                      "`windows` at line 1 column ", reason)
