"""Time-stamped D-Bus traffic of the session bus, from dbus-monitor: owner
changes of bus names, StatusNotifierItemRegistered from the watcher, and
Activate calls (the tray icon's click). The times are dbus-monitor's own
(the wall clock when the bus handed it the message), comparable with
time.time() taken before an exec."""
import re
import signal
import subprocess
import threading
import time

_HEADER = re.compile(r"^(signal|method call|method return|error) time=([0-9.]+) .*member=(\w+)")
_STRING = re.compile(r'^\s+string "(.*)"$')


class Event:
    def __init__(self, kind, when, member):
        self.kind = kind
        self.time = when
        self.member = member
        self.args = []


class BusMonitor:
    RULES = [
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'",
        "type='signal',member='StatusNotifierItemRegistered'",
        "type='method_call',member='Activate'",
    ]

    def __init__(self):
        self.events = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(["dbus-monitor", "--session", *self.RULES],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # The monitor has joined once its own name shows up among the events.
        self.wait_for(lambda e: e.member in ("NameAcquired", "NameLost"), 0, 10,
                      "dbus-monitor to start")

    def _read(self):
        current = None
        for line in self.proc.stdout:
            header = _HEADER.match(line)
            if header:
                current = Event(header.group(1), float(header.group(2)), header.group(3))
                with self._lock:
                    self.events.append(current)
                continue
            string = _STRING.match(line)
            if string and current is not None:
                current.args.append(string.group(1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_for(self, match, since, timeout, what):
        """The first event at or after `since` (a time.time()) that `match`
        accepts; waits for it at most `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                found = next((e for e in self.events if e.time >= since and match(e)), None)
            if found:
                return found
            if time.monotonic() > deadline:
                raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
            time.sleep(0.005)

    def name_owned(self, name, since, timeout=60):
        return self.wait_for(lambda e: e.member == "NameOwnerChanged" and len(e.args) == 3
                             and e.args[0] == name and e.args[2] != "", since, timeout,
                             f"{name} on the bus")

    def item_registered(self, since, timeout=60):
        return self.wait_for(lambda e: e.member == "StatusNotifierItemRegistered", since, timeout,
                             "an item registered with the watcher")

    def activate_call(self, since, timeout=30):
        return self.wait_for(lambda e: e.kind == "method call" and e.member == "Activate", since,
                             timeout, "the Activate call")
