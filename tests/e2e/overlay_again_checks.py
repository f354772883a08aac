"""What both programs' suites of a press while a capture runs look at: a suite mixes this
in beside its program's test class, which gives `self.tovik` (snip_log, saved_file,
log_events) and SCREENSHOTS, the folder the captures store into."""

import os


class OverlayAgainChecks:

    def snip_starts(self):
        """One line per opening of the overlay."""
        try:
            with open(self.tovik.snip_log) as f:
                return [line for line in f.read().splitlines() if line == "start ms-screenclip:"]
        except OSError:
            return []

    def stored_files(self):
        folder = self.tovik.saved_file(self.SCREENSHOTS)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def events(self, family):
        return [e for e in self.tovik.log_events() if e.family == family]

    def assert_one_overlay_and_one_file(self, path, why=None):
        """The overlay opened once, and its picture is the one file stored, at `path`."""
        self.assertEqual(len(self.snip_starts()), 1, why)
        self.assertEqual(self.stored_files(), [os.path.basename(path)])

    def assert_second_press_ignored_as_too_soon(self):
        self.assertEqual([e.line() for e in self.events("snip.windows")],
                         [("INFO", "launching ms-screenclip", "snip.windows", 1),
                          ("DEBUG", "press ignored: the overlay has only just opened",
                           "snip.windows", 1)])
