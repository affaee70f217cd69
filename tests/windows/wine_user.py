"""The Windows user of the test stage's wine prefix, as the installer tests see
it: running programs, the user's folders, registry values and shortcuts.

Every call runs in the prefix named by WINEPREFIX, which ./dev test sets up
(a private prefix inside build-windows/); without it wine would boot the
default prefix in the home folder, so the tests refuse to run.
"""
import os
import pathlib
import struct
import subprocess
import time

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dev.vantrel.tray"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "Vantrel"
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_USER_KEY = "HKCU\\Software\\" + WEBVIEW2_CLIENT
WEBVIEW2_MACHINE_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\" + WEBVIEW2_CLIENT
# What the uninstaller leaves for the next restart to delete: its own copy,
# which runs from the temporary folder so that uninstall.exe can be removed.
PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"


class Failures:
    """Checks that do not stop at the first failure, so one run shows all."""

    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print("  FAIL: " + message, flush=True)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")

    def exit_status(self):
        if self.messages:
            print(f"{len(self.messages)} check(s) failed", flush=True)
            return 1
        return 0


def step(text):
    print("- " + text, flush=True)


def wait_until(predicate, what, timeout=120.0, interval=0.2):
    """Waits for a state, not for a time: the limit only ends a hung run."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def windows_path(path):
    """A Linux path as wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


class WineUser:
    def __init__(self, env=None):
        self.env = dict(os.environ if env is None else env)
        if not self.env.get("WINEPREFIX"):
            raise SystemExit("WINEPREFIX is not set: run these tests through ./dev test "
                             "(it sets up a private wine prefix)")
        folders = self._echo(["LOCALAPPDATA", "APPDATA", "USERPROFILE", "TEMP"])
        self.local_app_data = self.unix_path(folders["LOCALAPPDATA"])
        self.app_data = self.unix_path(folders["APPDATA"])
        self.profile = self.unix_path(folders["USERPROFILE"])
        self.temp = self.unix_path(folders["TEMP"])
        self.start_menu_programs = self.app_data / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        self.install_dir = self.local_app_data / "Programs" / "Vantrel"
        self.install_dir_windows = folders["LOCALAPPDATA"] + r"\Programs\Vantrel"
        self.shortcut = self.start_menu_programs / "Vantrel.lnk"
        self.webview2_data = self.local_app_data / "dev.vantrel.tray" / "WebView2"
        self.started = []

    def run(self, program, *args, timeout=300, **kwargs):
        return subprocess.run(["wine", str(program), *map(str, args)], env=self.env,
                              capture_output=True, text=True, timeout=timeout, **kwargs)

    def start(self, program, *args, **kwargs):
        process = subprocess.Popen(["wine", str(program), *map(str, args)], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.started.append(process)
        return process

    def end_started(self):
        """Ends what start() started and is still running (after a failed
        check), by its process id: never another program of the prefix."""
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()

    def _echo(self, names):
        line = "|".join(f"%{name}%" for name in names)
        out = self.run("cmd", "/c", "echo " + line.replace("|", "^|")).stdout.strip()
        return dict(zip(names, out.split("|")))

    def unix_path(self, windows):
        out = subprocess.run(["winepath", "-u", windows], env=self.env, capture_output=True,
                             text=True, check=True).stdout.strip()
        return pathlib.Path(out)

    # --- registry -------------------------------------------------------------

    def reg_values(self, key):
        """The values of `key` as {name: data} (DWORDs as ints), or None when
        the key does not exist."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split("    ", 2)
            if len(parts) < 2 or not parts[1].startswith("REG_"):
                continue
            name, kind = parts[0], parts[1]
            data = parts[2] if len(parts) == 3 else ""
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
        return values

    def reg_value(self, key, name):
        values = self.reg_values(key)
        return None if values is None else values.get(name)

    def reg_set(self, key, name, data):
        self.run("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f").check_returncode()

    def reg_delete_key(self, key):
        self.run("reg", "delete", key, "/f")

    def reg_delete_value(self, key, name):
        self.run("reg", "delete", key, "/v", name, "/f")


def read_shell_link(path):
    """The parts of a .lnk file (MS-SHLLINK) a test looks at: target, working
    folder, arguments, icon, description."""
    data = pathlib.Path(path).read_bytes()
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError(f"{path} is not a shell link")
    flags, = struct.unpack_from("<I", data, 20)
    link = {"icon_index": struct.unpack_from("<i", data, 56)[0]}
    pos = 76
    if flags & 0x1:  # an item id list
        size, = struct.unpack_from("<H", data, pos)
        pos += 2 + size
    if flags & 0x2:  # link info, with the target's local path
        size, header_size, info_flags, _, base = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 0x1:
            end = data.index(b"\0", pos + base)
            link["target"] = data[pos + base:end].decode("latin-1")
            if header_size >= 0x24:
                unicode_base, = struct.unpack_from("<I", data, pos + 28)
                start = pos + unicode_base
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                link["target"] = data[start:end].decode("utf-16-le")
        pos += size
    unicode = bool(flags & 0x80)
    for bit, name in ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon_location")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            pos += 2
            size = count * (2 if unicode else 1)
            text = data[pos:pos + size].decode("utf-16-le" if unicode else "latin-1")
            link[name] = text.rstrip("\0")
            pos += size
    return link
