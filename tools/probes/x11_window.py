"""Fast looks at X windows for the probes, through Xlib over ctypes with one
display connection: finding the main window by title and role, its map state,
and whether a page has been painted into it. Fast enough to poll every few
milliseconds (the desktop tests' helpers start a program for each look).
Closing a window is the desktop tests' own request_close."""
import ctypes
import ctypes.util

from vantrel_desktop import request_close  # noqa: F401  (used through this module)

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XSetErrorHandler.restype = ctypes.c_void_p

# A window that goes away between two calls is no reason to end the probe.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x11.XSetErrorHandler.argtypes = [type(_ERROR_HANDLER)]
_x11.XSetErrorHandler(_ERROR_HANDLER)


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                      ctypes.POINTER(_Attributes)]
IS_VIEWABLE = 2

_display = None


def _dpy():
    global _display
    if _display is None:
        _display = _x11.XOpenDisplay(None)
        if not _display:
            raise RuntimeError("cannot open the display")
    return _display


def _string_property(xid, name):
    d = _dpy()
    atom = _x11.XInternAtom(d, name.encode(), 0)
    actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if _x11.XGetWindowProperty(d, xid, atom, 0, 1024, 0, 0, ctypes.byref(actual_type),
                               ctypes.byref(actual_format), ctypes.byref(count),
                               ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        return ctypes.string_at(data.value, count.value).decode(errors="replace")
    finally:
        _x11.XFree(data)


def _top_windows():
    d = _dpy()
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not _x11.XQueryTree(d, _x11.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                           ctypes.byref(children), ctypes.byref(n)):
        return []
    try:
        return [children[i] for i in range(n.value)]
    finally:
        if children:
            _x11.XFree(children)


def main_window(title):
    """The top-level window with this title and the role "main", or None.
    Bare Xvfb has no window manager, so top-level windows are the root's
    children."""
    for xid in _top_windows():
        if _string_property(xid, "_NET_WM_NAME") == title or _string_property(xid, "WM_NAME") == title:
            if _string_property(xid, "WM_WINDOW_ROLE") == "main":
                return xid
    return None


def attributes(xid):
    a = _Attributes()
    if not _x11.XGetWindowAttributes(_dpy(), xid, ctypes.byref(a)):
        return None
    return a


def is_viewable(xid):
    a = attributes(xid)
    return a is not None and a.map_state == IS_VIEWABLE


def distinct_colours(xid, step=8):
    a = attributes(xid)
    if a is None or a.map_state != IS_VIEWABLE:
        return 0
    image = _x11.XGetImage(_dpy(), xid, 0, 0, a.width, a.height, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        return 0
    try:
        return len({_x11.XGetPixel(image, x, y)
                    for x in range(0, a.width, step) for y in range(0, a.height, step)})
    finally:
        _x11.XDestroyImage(image)


def painted(xid, colours):
    """Mapped, and with more than `colours` distinct colours (0: mapped is enough)."""
    if colours == 0:
        return is_viewable(xid)
    return distinct_colours(xid) > colours
