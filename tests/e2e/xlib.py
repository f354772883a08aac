"""The few X11 requests the suite makes itself, through libX11 and ctypes: who owns
a selection, a window manager's close request, and another client's key grab."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetSelectionOwner.restype = ctypes.c_ulong
_x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                          ctypes.c_int, ctypes.c_int, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]

CLIENT_MESSAGE = 33
MOD1_MASK = 1 << 3
GRAB_MODE_ASYNC = 1


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class Display:
    """One connection to the X server named by `name` (":N")."""

    def __init__(self, name):
        self._dpy = _x11.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {name}")

    def close(self):
        if self._dpy:
            _x11.XCloseDisplay(self._dpy)
            self._dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        return _x11.XInternAtom(self._dpy, name.encode(), 0)

    def selection_owned(self, name):
        return _x11.XGetSelectionOwner(self._dpy, self.atom(name)) != 0

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        event = _Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = self.atom("WM_PROTOCOLS")
        event.client.format = 32
        event.client.data[0] = self.atom("WM_DELETE_WINDOW")
        event.client.data[1] = 0  # CurrentTime
        _x11.XSendEvent(self._dpy, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(self._dpy)

    def grab_alt_s(self):
        """Grabs Alt+S on the root window as another program would; True when granted."""
        failed = []

        def on_error(_dpy, _event):
            failed.append(True)
            return 0

        handler = _ERROR_HANDLER(on_error)
        previous = _x11.XSetErrorHandler(handler)
        keycode = _x11.XKeysymToKeycode(self._dpy, _x11.XStringToKeysym(b"s"))
        _x11.XGrabKey(self._dpy, keycode, MOD1_MASK, _x11.XDefaultRootWindow(self._dpy), 0,
                      GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
        _x11.XSync(self._dpy, 0)
        _x11.XSetErrorHandler(ctypes.cast(previous, _ERROR_HANDLER) if previous else
                              _ERROR_HANDLER(0))
        self._keep = handler
        return not failed

    def grey_rows(self, x, y, width, height):
        """What the screen shows in a rectangle, as rows of grey levels 0..255."""
        image = _x11.XGetImage(self._dpy, _x11.XDefaultRootWindow(self._dpy), x, y, width, height,
                               ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {img.bits_per_pixel}-bit screen")
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            rows = []
            for row in range(img.height):
                line = raw[row * img.bytes_per_line:row * img.bytes_per_line + img.width * 4]
                # 24-bit TrueColor, 32 bits a pixel: blue, green, red, unused.
                rows.append([(line[i] + line[i + 1] + line[i + 2]) // 3
                             for i in range(0, len(line), 4)])
            return rows
        finally:
            _x11.XFree(image.contents.data)
            _x11.XFree(image)
