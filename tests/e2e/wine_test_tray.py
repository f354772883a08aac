"""The tray icon of tovik.exe clicked as a user clicks it, through X (run-wine).

Wine 8 docks a notification icon into an X notification area (trayer) as a window that
it neither paints nor gives pointer events: Wine's own icon shows there as the same
blank grey square and takes no click. Wine's own taskbar draws and answers icons, so
these tests run tovik.exe on Wine's "shell" desktop, a virtual desktop with a taskbar,
and click its icon with xdotool where the screen shows it."""

import json
import os
import subprocess
import unittest

from desktop import wait_until
from wine_program import WineDesktopTest, WineTovik
from status_texts import READY

SHELL_SIZE = (1024, 700)
EXPLORER_KEY = "HKCU\\Software\\Wine\\Explorer"


def reg(env, *args):
    subprocess.run(["wine", "reg", *args, "/f"], env=env, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def screen_rgb(desktop, path):
    """The root window's pixels: (width, height, RGB bytes)."""
    desktop.run("import", "-window", "root", path, timeout=30)
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, check=True).stdout.split()
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                            check=True).stdout
    return int(size[0]), int(size[1]), pixels


def find_icon(width, pixels, area):
    """The box (x0, y0, x1, y1) of the icon's dark navy square inside `area`, or None."""
    x0, y0, x1, y1 = area
    found = None
    for y in range(y0, y1):
        for x in range(x0, x1):
            r, g, b = pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if r < 0x20 and g < 0x30 and 0x0c < b < 0x40 and b > r:
                found = (x, y, x + 1, y + 1) if not found else (
                    min(found[0], x), min(found[1], y), max(found[2], x + 1), max(found[3], y + 1))
    return found


class TrayClickedThroughXTest(WineDesktopTest):

    def setUp(self):
        self.tovik = WineTovik(self.desktop)
        self.addCleanup(self.tovik.remove_home)
        # Every Wine program started meanwhile (tovik.exe, hud_driver.exe) runs on the one
        # virtual desktop; the key goes again before the next test.
        reg(self.tovik.env, "add", EXPLORER_KEY, "/v", "Desktop", "/d", "shell")
        reg(self.tovik.env, "add", EXPLORER_KEY + "\\Desktops", "/v", "shell",
            "/d", "%dx%d" % SHELL_SIZE)
        self.addCleanup(reg, self.tovik.env, "delete", EXPLORER_KEY, "/v", "Desktop")
        self.addCleanup(lambda: self.report_files_on_failure(self.tovik.log_path,
                                                             self.tovik.stderr_path))
        self.addCleanup(self.tovik.stop)

    def origin(self):
        """Where the window manager put the virtual desktop's window on the X screen:
        Windows' screen coordinates start there."""
        info = self.desktop.run("xwininfo", "-name", "shell - Wine desktop", check=False)
        corner = {}
        for line in info.splitlines():
            for axis in ("X", "Y"):
                if line.strip().startswith(f"Absolute upper-left {axis}:"):
                    corner[axis] = int(line.split(":")[1])
        return (corner["X"], corner["Y"]) if len(corner) == 2 else None

    def click(self, x, y, button):
        """A click at Windows' screen point (x, y)."""
        left, top = self.origin()
        self.desktop.run("xdotool", "mousemove", str(left + x), str(top + y), "click", str(button))

    def menu(self):
        try:
            found = json.loads(self.tovik.driver("menu").strip().splitlines()[-1])
        except (ValueError, IndexError, AssertionError):
            return None
        return found if found.get("found") else None

    @staticmethod
    def item_centre(menu, index):
        """The middle of the menu's item `index`: from the item's own rectangle where the
        system gives it to another process, else from six equal rows inside the border."""
        if len(menu["items"]) == 6:
            item = menu["items"][index]
            return item["x"] + item["width"] // 2, item["y"] + item["height"] // 2
        border = 3
        row = (menu["height"] - 2 * border) / 6
        return menu["x"] + menu["width"] // 2, int(menu["y"] + border + row * (index + 0.5))

    def icon_box(self):
        """Where the taskbar shows tovik's icon: its right end, in the bottom strip."""
        width, _, pixels = screen_rgb(self.desktop, os.path.join(self.tovik.home, "screen.png"))
        left, top = self.origin()
        w, h = SHELL_SIZE
        found = find_icon(width, pixels, (left + w - 120, top + h - 30, left + w, top + h))
        # In Windows' screen coordinates, as the clicks take them.
        box = found and (found[0] - left, found[1] - top, found[2] - left, found[3] - top)
        return box, (width, pixels, left, top)

    def test_the_icon_shows_its_picture_and_answers_left_and_right_clicks(self):
        self.tovik.start()
        self.assertIsNotNone(self.tovik.wait_state(message=READY, visible=True),
                             self.tovik.state())
        self.assertTrue(wait_until(self.origin, timeout=15), "Wine's shell desktop is shown")
        box = wait_until(lambda: self.icon_box()[0], timeout=15, interval=0.5)
        self.assertIsNotNone(box, "the taskbar shows the icon's navy square")
        (x0, y0, x1, y1), (width, pixels, left, top) = box, self.icon_box()[1]
        self.assertTrue(12 <= x1 - x0 <= 20 and 12 <= y1 - y0 <= 20, box)
        inside = [pixels[((y + top) * width + x + left) * 3:((y + top) * width + x + left) * 3 + 3]
                  for y in range(y0, y1) for x in range(x0, x1)]
        lens = [p for p in inside if p[2] > 0xd0 and p[0] < 0x80 and p[1] > 0x80]
        outline = [p for p in inside if min(p) > 0xb0]
        self.assertGreaterEqual(len(lens), 6, "the blue lens")
        self.assertGreaterEqual(len(outline), 6, "the light camera outline")
        self.tovik.screenshot("wine-tray-icon.png")
        centre = ((x0 + x1) // 2, (y0 + y1) // 2)

        # A left click hides the shown card, the next shows it again.
        self.click(*centre, 1)
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())
        self.assertIsNone(self.menu(), "a left click opens no menu")
        self.click(*centre, 1)
        self.assertIsNotNone(self.tovik.wait_state(visible=True), self.tovik.state())

        # A right click opens the menu; its second item, clicked, hides the card.
        self.click(*centre, 3)
        menu = wait_until(self.menu, timeout=10, interval=0.2)
        self.assertIsNotNone(menu, "a right click opens the menu")
        self.tovik.screenshot("wine-tray-menu.png")
        self.assertEqual(menu["height"] // 6 >= 12, True, menu)
        self.click(*self.item_centre(menu, 1), 1)
        self.assertIsNotNone(self.tovik.wait_state(visible=False), self.tovik.state())
        self.assertTrue(wait_until(lambda: self.menu() is None, timeout=5), "the menu closed")

        # And "Quit", the last item, ends the program with 0.
        self.click(*centre, 3)
        menu = wait_until(self.menu, timeout=10, interval=0.2)
        self.assertIsNotNone(menu)
        self.click(*self.item_centre(menu, 5), 1)
        self.assertEqual(self.tovik.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
