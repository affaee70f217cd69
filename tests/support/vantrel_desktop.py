"""Driving the real vantrel-tray on a test desktop (tests/support/with-desktop).

Start the program, wait for its main window on the X display, read the
window's map state and geometry, evaluate script in its page and read which
documents it loaded (through the test-hooks GTK module, never built into the
program), take screenshots. Only processes started here are ever stopped,
by pid. Also the pieces the desktop tests share: polling for a condition,
busctl, and what the StatusNotifierWatcher has registered.

    from vantrel_desktop import Tray
    with Tray(program, env={"VANTREL_CLI": fixture}) as tray:
        xid = tray.main_window()
        tray.evaluate("return await window.vantrelBridge.invoke('get_agents')")
"""
import json
import os
import signal
import subprocess
import tempfile
import time

HOOKS_NAME = "dev.vantrel.tray.TestHooks"
HOOKS_PATH = "/dev/vantrel/tray/TestHooks"
WATCHER = "org.kde.StatusNotifierWatcher"


class WaitTimeout(AssertionError):
    """A condition a test waited for never came."""


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value; returns that value.
    On time-out the error names `what` and the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WaitTimeout(f"timed out after {timeout}s waiting for {what} (last: {value!r})")
        time.sleep(interval)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class BusError(Exception):
    """A busctl call that failed; `stderr` is what busctl said."""

    def __init__(self, message, stderr):
        super().__init__(message)
        self.stderr = stderr


class EvaluationError(BusError):
    pass


def busctl(*args, check=True, timeout=30):
    """`busctl --user --json=short ARGS` on the session bus; its reply parsed
    from JSON, or None when it printed nothing. A failed call raises BusError,
    or answers None when `check` is false."""
    done = run(["busctl", "--user", "--json=short", *args], timeout=timeout)
    if check and done.returncode != 0:
        raise BusError(f"busctl {' '.join(args)} failed: {done.stderr.strip()}",
                       done.stderr.strip())
    return json.loads(done.stdout) if done.returncode == 0 and done.stdout.strip() else None


def name_has_owner(name):
    reply = busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus", "NameHasOwner", "s", name)
    return reply["data"][0]


def registered_items():
    """The items the StatusNotifierWatcher has registered; none while there
    is no watcher."""
    reply = busctl("get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                   "RegisteredStatusNotifierItems", check=False)
    return reply["data"] if reply else []


def hooks_ready(timeout=30):
    """Waits until a program started with the test-hooks module (GTK_MODULES)
    has put it on the bus."""
    wait_until(lambda: name_has_owner(HOOKS_NAME), timeout, what="the test hooks on the bus")


def evaluate(body, timeout=60):
    """Runs `body` as an async function in the page of the program that
    carries the test hooks; its result as JSON."""
    hooks_ready()
    try:
        reply = busctl(f"--timeout={timeout}", "call", HOOKS_NAME, HOOKS_PATH, HOOKS_NAME,
                       "Evaluate", "s", body, timeout=timeout + 10)
    except BusError as error:
        raise EvaluationError(error.stderr, error.stderr) from None
    return json.loads(reply["data"][0])


def windows_named(title):
    out = run(["xdotool", "search", "--name", f"^{title}$"]).stdout
    return [int(x) for x in out.split()]


def window_role(xid):
    out = run(["xprop", "-id", str(xid), "WM_WINDOW_ROLE"]).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


def main_windows():
    """The program's main windows: title "Vantrel", window role "main" (the
    tray's own windows may carry the title too)."""
    return [xid for xid in windows_named("Vantrel") if window_role(xid) == "main"]


def window_info(xid):
    """Map state ("IsViewable", "IsUnMapped", ...), x, y, width, height."""
    out = run(["xwininfo", "-id", str(xid)]).stdout
    info = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return {
        "map_state": info.get("Map State"),
        "x": int(info.get("Absolute upper-left X", -1)),
        "y": int(info.get("Absolute upper-left Y", -1)),
        "width": int(info.get("Width", -1)),
        "height": int(info.get("Height", -1)),
    }


def size_hints(xid):
    return run(["xprop", "-id", str(xid), "WM_NORMAL_HINTS"]).stdout


def request_close(xid):
    """Asks the window to close the way a window manager's close button does:
    a WM_DELETE_WINDOW client message (xdotool's windowclose destroys it)."""
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = xid
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, xid, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def _xlib_for_images():
    """Xlib with the calls that read a window's pixels declared."""
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def distinct_colours(xid, step=8):
    """Distinct pixel values on a grid over the window: 1 for an empty frame,
    many once the page has been painted. Fast enough to poll."""
    x11 = _xlib_for_images()
    info = window_info(xid)
    if info["map_state"] != "IsViewable":
        return 0
    display = x11.XOpenDisplay(None)
    try:
        image = x11.XGetImage(display, xid, 0, 0, info["width"], info["height"],
                              0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0
        colours = {x11.XGetPixel(image, x, y)
                   for x in range(0, info["width"], step) for y in range(0, info["height"], step)}
        x11.XDestroyImage(image)
        return len(colours)
    finally:
        x11.XCloseDisplay(display)


class PixelReader:
    """Reads single pixels of windows on one open X connection: fast enough
    to catch what a window shows in its first frames."""

    def __init__(self):
        import ctypes

        x11 = _xlib_for_images()
        x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, event: 0)  # an unmapped window is no error here
        x11.XSetErrorHandler(ctypes.cast(self._ignore, ctypes.c_void_p))
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")

    def pixel(self, xid, x, y):
        """(r, g, b) at x, y of the window, or None while it shows nothing."""
        image = self.x11.XGetImage(self.display, xid, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def screenshot(xid, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return run(["import", "-window", str(xid), path]).returncode == 0


class PrivateBus:
    """A bus of the case's own (a session bus unless `bus_type` says
    otherwise) at a fixed address in `folder`, so that it can be stopped and
    started again where its clients look for it, with whatever `config` adds
    (limits, policies)."""

    def __init__(self, folder, config="", bus_type="session"):
        self.socket = os.path.join(folder, "bus")
        self.config = os.path.join(folder, "bus.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{bus_type}</type>
  <listen>unix:path={self.socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  {config}
</busconfig>
""")
        self.address = "unix:path=" + self.socket
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["dbus-daemon", "--config-file", self.config, "--nofork",
                                         "--print-address=1"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        if not self.process.stdout.readline().strip():
            raise RuntimeError("the private bus did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        if os.path.exists(self.socket):
            os.remove(self.socket)


class Tray:
    """One run of the program; a context manager that stops it by pid."""

    def __init__(self, program, env=None, args=(), hooks=None):
        """`env` adds to the test's environment; a value of None removes the
        variable."""
        self.program = program
        self.env = dict(os.environ)
        for name, value in (env or {}).items():
            if value is None:
                self.env.pop(name, None)
            else:
                self.env[name] = value
        hooks = hooks if hooks is not None else os.environ.get("VANTREL_TEST_HOOKS_MODULE")
        if hooks:
            self.env["GTK_MODULES"] = hooks
        self.stderr = tempfile.NamedTemporaryFile(prefix="vantrel-tray-", suffix=".err",
                                                  delete=False)
        self.proc = subprocess.Popen([program, *args], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def stderr_text(self):
        with open(self.stderr.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_again(self, args=(), env=None, timeout=20):
        """A second start of the program; returns its completed process."""
        e = dict(self.env)
        e.update(env or {})
        return subprocess.run([self.program, *args], env=e, capture_output=True, text=True,
                              timeout=timeout)

    def main_window(self, timeout=30):
        """The X id of the main window once it exists (mapped or not)."""
        def find():
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended: " + self.stderr_text())
            found = main_windows()
            return found[0] if found else None
        return wait_until(find, timeout, what="the main window")

    def wait_map_state(self, xid, state, timeout=20):
        return wait_until(lambda: window_info(xid)["map_state"] == state, timeout,
                          what=f"map state {state}")

    def hooks_ready(self, timeout=30):
        hooks_ready(timeout)

    def evaluate(self, body, timeout=60):
        """Runs `body` as an async function in the page; its result as JSON."""
        return evaluate(body, timeout)

    def wait_for_page(self, timeout=30):
        """Waits until the page's bridge exists and the document has loaded."""
        def ready():
            try:
                return self.evaluate("return document.readyState === 'complete' && "
                                     "typeof window.vantrelBridge === 'object';")
            except EvaluationError:
                return False
        wait_until(ready, timeout, interval=0.2, what="the page")

    def loads(self):
        self.hooks_ready()
        return busctl("call", HOOKS_NAME, HOOKS_PATH, HOOKS_NAME, "Loads")["data"][0]


def stand_in_browser(folder):
    """A default browser for http and https that records each address it is
    asked to open, one a line, in FOLDER/opened, and the environment it was
    started with in FOLDER/browser-environment. Returns the environment that
    makes it the default (XDG_DATA_HOME, XDG_CONFIG_HOME) and the record's
    path."""
    opened = os.path.join(folder, "opened")
    data_home = os.path.join(folder, "data")
    config_home = os.path.join(folder, "config")
    os.makedirs(os.path.join(data_home, "applications"), exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    browser = os.path.join(folder, "browser")
    with open(browser, "w") as f:
        f.write(f'#!/bin/sh\nenv > {folder}/browser-environment\necho "$1" >> {opened}\n')
    os.chmod(browser, 0o755)
    with open(os.path.join(data_home, "applications", "test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                "x-scheme-handler/https=test-browser.desktop\n")
    return {"XDG_DATA_HOME": data_home, "XDG_CONFIG_HOME": config_home}, opened
