"""GNOME Shell on the test desktop (tests/support/with-desktop): Debian 12's
gnome-shell as the X11 window manager and compositor of the Xvfb display,
with its AppIndicator/KStatusNotifierItem extension, which is the
StatusNotifierWatcher and the host that draws items in the top bar.

Nothing of the machine's or the user's is touched: the shell's settings are
a key file in a private folder (GSETTINGS_BACKEND=keyfile, so no dconf
database is written), its home and XDG folders are private too, and the
system services it asks for (logind, accounts, ...) find a private system
bus with none of them on it. The session bus is the test desktop's, shared
with the program under test.

    with GnomeShell(workdir) as shell:   # started, the extension's host up
        shell.restart()                  # ended by pid, started again
        shell.restart_in_place()         # its own restart (Alt+F2, r)

Only processes started here are ever stopped, by pid or process group.
"""
import os
import resource
import signal
import subprocess
import time

from vantrel_desktop import WATCHER, PrivateBus, busctl, name_has_owner, wait_until

EXTENSION = "ubuntu-appindicators@ubuntu.com"

# The shell's own settings: the extension on (or not), the first-run tour
# off, and icons drawn at full opacity (the extension dims them to 240/255 by
# default), so that a screenshot shows the program's picture pixel for
# pixel.
SETTINGS = """[org/gnome/shell]
enabled-extensions={extensions}
welcome-dialog-last-shown-version='999'

[org/gnome/shell/extensions/appindicator]
icon-opacity=255
"""

# Starting with Mesa's software renderer on a busy two-core machine.
START_TIMEOUT = 120.0
# The overview's ground, which the shell shows at start (the desktop's is
# the default background, blue).
OVERVIEW_GROUND = (35, 35, 35)


def host_registered():
    """Whether the watcher on the session bus has a host (the extension
    registers its own as soon as it runs)."""
    reply = busctl("get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                   "IsStatusNotifierHostRegistered", check=False)
    return bool(reply and reply["data"])


def _no_core_files():
    # gnome-shell 43 may crash on its way out after SIGTERM; that is no
    # concern of these tests, and a core file would be left behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class GnomeShell:
    """One GNOME Shell session on the test desktop; a context manager that
    starts it and ends it, and its private system bus, by pid."""

    def __init__(self, workdir, extension=True):
        self.folder = os.path.join(workdir, "gnome-shell")
        for sub in ("home", "config/glib-2.0/settings", "data", "cache", "system-bus"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        self.settings = os.path.join(self.folder, "config/glib-2.0/settings/keyfile")
        self.extension = extension
        self._write_settings()
        self.log_path = os.path.join(self.folder, "shell.log")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.system_bus = None
        self.process = None
        self.env = None

    def __enter__(self):
        try:
            self._start_system_bus()
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _write_settings(self):
        extensions = f"['{EXTENSION}']" if self.extension else "@as []"
        with open(self.settings + ".new", "w", encoding="utf-8") as f:
            f.write(SETTINGS.format(extensions=extensions))
        os.replace(self.settings + ".new", self.settings)

    def enable_extension(self):
        """Turns the extension on in the running shell, as a user does in
        the Extensions app: the shell follows its settings file."""
        self.extension = True
        self._write_settings()
        wait_until(host_registered, START_TIMEOUT, interval=0.1,
                   what="the extension's tray host once enabled")

    def _start_system_bus(self):
        self.system_bus = PrivateBus(os.path.join(self.folder, "system-bus"), bus_type="system")
        self.env = dict(os.environ,
                        DBUS_SYSTEM_BUS_ADDRESS=self.system_bus.address,
                        GSETTINGS_BACKEND="keyfile",
                        HOME=os.path.join(self.folder, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                        XDG_DATA_HOME=os.path.join(self.folder, "data"),
                        XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                        XDG_SESSION_TYPE="x11",
                        XDG_CURRENT_DESKTOP="GNOME")

    def start(self):
        """Starts the shell and waits until it is up (with the extension:
        until the extension's watcher has a host); returns the seconds that
        took."""
        began = time.monotonic()
        self.process = subprocess.Popen(
            ["gnome-shell", "--x11", "--replace", "--sm-disable"], env=self.env,
            stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_no_core_files)
        self.wait_up()
        return time.monotonic() - began

    def wait_up(self):
        """Until the extension's host is up; without the extension, until
        the shell runs as the window manager."""
        def up():
            if self.process.poll() is not None:
                raise AssertionError(f"gnome-shell ended with {self.process.returncode}: "
                                     f"{self.log_tail()}")
            if self.extension:
                return host_registered()
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return "GNOME Shell started" in f.read()
        wait_until(up, START_TIMEOUT, interval=0.1, what="GNOME Shell up")

    def stop(self):
        """Ends the shell by pid (its process group: anything it started
        itself goes with it) and waits until its watcher has left the bus."""
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.extension:
            wait_until(lambda: not name_has_owner(WATCHER), what="GNOME Shell's watcher to go")

    def restart(self):
        """Ends the shell and starts it again; returns the seconds from the
        end to its host being up."""
        self.stop()
        return self.start()

    def restart_in_place(self):
        """The shell's own restart, as a user asks for it on X11: Alt+F2,
        "r", Return. The process replaces itself (same pid) and its bus
        connection with it. Returns the seconds until the host is up again."""
        began = time.monotonic()
        before = self._dialog_area()
        subprocess.run(["xdotool", "key", "alt+F2"], check=True, timeout=10)
        # Its entry takes the keys once the dialog is up: the shell draws it
        # itself (no X window), so it is seen in the picture.
        wait_until(lambda: self._dialog_area() != before, 30, interval=0.1,
                   what="GNOME Shell's run dialog")
        subprocess.run(["xdotool", "type", "r"], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        wait_until(lambda: not name_has_owner(WATCHER), 30, interval=0.02,
                   what="GNOME Shell's watcher to go on its restart")
        self.wait_up()
        return time.monotonic() - began

    def leave_overview(self):
        """To the plain desktop from the overview the shell starts in: a
        window shown in the overview stays a thumbnail there, its page
        unpainted. Escape until the overview is gone (on the desktop it does
        nothing)."""
        def on_desktop():
            if self._pixel(20, 400) != OVERVIEW_GROUND:
                return True
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
            return False
        wait_until(on_desktop, 60, interval=1.0, what="GNOME Shell to leave its overview")

    def _pixel(self, x, y):
        raw = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=30).stdout
        return tuple(raw[:3])

    def _dialog_area(self):
        """The pixels where the run dialog appears, in the middle of the
        screen (below the shell's notification banners)."""
        return subprocess.run(["import", "-window", "root", "-crop", "600x300+340+150",
                               "-depth", "8", "rgb:-"],
                              capture_output=True, check=True, timeout=30).stdout

    def close(self):
        try:
            self.stop()
        finally:
            if self.system_bus:
                self.system_bus.stop()
            self.log.close()

    def log_tail(self, lines=40):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def extension_warnings(self):
        """The extension's warnings in the shell's log (one line each)."""
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return [line.strip() for line in f if "AppIndicators-WARNING" in line]
