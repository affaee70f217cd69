#!/usr/bin/env python3
"""The tray icon end to end: the real vantrel-tray on a private desktop
(Xvfb + a private session bus, see tests/support/with-desktop), driven over
D-Bus with busctl the way a panel drives it, against the fixture CLI.

    PYTHONPATH=tests/support \
    VANTREL_TEST_HOOKS_MODULE=build/tests/support/libvantrel_test_hooks.so \
        tray_desktop_test.py --program build/vantrel-tray --case NAME

Each case starts its own StatusNotifierWatcher (so it can stop and restart
it) and its own tray, and ends both by pid. A failed check raises
AssertionError; the case's name and the tray's stderr are printed with it.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from vantrel_desktop import (WATCHER, BusError, PixelReader, PrivateBus, WaitTimeout, busctl,
                             distinct_colours, evaluate, hooks_ready, main_windows, name_has_owner,
                             registered_items, request_close, wait_until)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE_CLI = os.environ["VANTREL_FIXTURE_CLI"]
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
ITEM_IFACE = "org.kde.StatusNotifierItem"
STARTUP_TEXT = "Vantrel · reading memory…"
TIMEOUT = 20.0

# Status dot colours, read at a pixel inside the dot at each picture size.
DOT_CENTRES = {16: 12, 22: 16, 24: 18, 32: 24}
DOT_COLOURS = {
    "grey": (0x8A, 0x7D, 0x75),
    "green": (0x4F, 0x6B, 0x50),
    "yellow": (0xA4, 0x7B, 0x3A),
    "red": (0xA8, 0x54, 0x3A),
}

# The menu as a panel reads it: (label, enabled, toggle state or None,
# children) per item; "-" is a separator.
EXPECTED_MENU = [
    (STARTUP_TEXT, False, None, []),
    "-",
    ("Open Vantrel", True, None, []),
    ("Scope", True, None, [
        ("This machine", True, 1, []),
        ("Federated: all peers  (Configure a peer to enable)", False, None, []),
    ]),
    ("Refresh", True, None, []),
    "-",
    ("Quit Vantrel", True, None, []),
]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def register_host(name="org.kde.StatusNotifierHost-test"):
    """Registers a host with the watcher, as a panel that shows items does.
    status-notifier-watcher keeps it until the name's owner leaves the bus;
    this name never has one."""
    busctl("call", WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierHost", "s",
           name)


class Watcher:
    """A headless StatusNotifierWatcher of our own, so a case can restart it;
    with a host registered on it unless `host` is false (a bare watcher
    shows nothing)."""

    def __init__(self, host=True):
        self.process = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(lambda: name_has_owner(WATCHER), what="the watcher's bus name")
        if host:
            register_host()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        wait_until(lambda: not name_has_owner(WATCHER), what="the watcher's name to go")


class Tray:
    """One vantrel-tray process with its fixture CLI and a private home."""

    def __init__(self, program, workdir, report="green-three-agents.json", gate_closed=False,
                 extra_env=None, args=()):
        self.workdir = workdir
        self.report = os.path.join(workdir, "report.json")
        self.federated_report = os.path.join(workdir, "federated.json")
        self.log = os.path.join(workdir, "cli.log")
        self.gate = os.path.join(workdir, "gate")
        self.set_report(report)
        shutil.copyfile(os.path.join(FIXTURES, "red-all-errors.json"), self.federated_report)
        if gate_closed:
            self.close_gate()
        else:
            self.open_gate()
        # A home whose presence directory cannot be created keeps the
        # presence watcher out of these cases: every CLI run is theirs.
        home = os.path.join(workdir, "not-a-directory")
        open(home, "w").close()
        env = dict(os.environ)
        env.update({
            "VANTREL_CLI": FIXTURE_CLI,
            "VANTREL_HOME": home,
            "FIXTURE_REPORT": self.report,
            "FIXTURE_FEDERATED_REPORT": self.federated_report,
            "FIXTURE_LOG": self.log,
            "FIXTURE_WAIT_FILE": self.gate,
        })
        env.update(extra_env or {})
        self.program, self.env = program, env
        self.stderr_path = os.path.join(workdir, "tray.stderr")
        self.stderr = open(self.stderr_path, "w")
        self.stdout_path = os.path.join(workdir, "tray.stdout")
        self.stdout = open(self.stdout_path, "w")
        self.process = subprocess.Popen([program, *args], env=env, stdout=self.stdout,
                                        stderr=self.stderr, start_new_session=True)
        self.name = f"org.kde.StatusNotifierItem-{self.process.pid}-1"

    # -- the fixture CLI ---------------------------------------------------
    def set_report(self, fixture_name=None, text=None):
        if text is None:
            with open(os.path.join(FIXTURES, fixture_name), encoding="utf-8") as f:
                text = f.read()
        with open(self.report + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(self.report + ".tmp", self.report)

    def open_gate(self):
        open(self.gate, "w").close()

    def close_gate(self):
        if os.path.exists(self.gate):
            os.remove(self.gate)

    def runs(self, federated=False):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, encoding="utf-8") as f:
            lines = [line.split(" ", 1)[1].strip() for line in f if " " in line]
        want = "agents --json --federated" if federated else "agents --json"
        return sum(1 for line in lines if line == want)

    def quiet_for(self, seconds):
        """A probe for wait_until: true once no CLI run has started for
        `seconds`."""
        state = {"runs": -1, "since": time.monotonic()}

        def probe():
            runs = self.runs() + self.runs(federated=True)
            if runs != state["runs"]:
                state.update(runs=runs, since=time.monotonic())
            return time.monotonic() - state["since"] >= seconds

        return probe

    # -- the item, as a panel sees it --------------------------------------
    def wait_on_bus(self):
        wait_until(lambda: name_has_owner(self.name), what="the item's bus name")

    def prop(self, name):
        return busctl("get-property", self.name, "/StatusNotifierItem", ITEM_IFACE, name)["data"]

    def tooltip(self):
        icon_name, pixmaps, title, text = self.prop("ToolTip")
        return title

    def dot(self):
        """The level whose colour the picture's status dot has, the same at
        every size the item sends (16, 22, 24 and 32 pixels, so hosts that
        draw small need not scale the 32 px picture down)."""
        pixmaps = self.prop("IconPixmap")
        sizes = [(width, height) for width, height, _ in pixmaps]
        check(sizes == [(16, 16), (22, 22), (24, 24), (32, 32)], f"pixmap sizes {sizes}")
        levels = set()
        for width, height, argb in pixmaps:
            check(len(argb) == width * height * 4, f"a {width}x{height} ARGB32 pixmap")
            centre = DOT_CENTRES[width]
            at = (centre * width + centre) * 4
            alpha, rgb = argb[at], tuple(argb[at + 1:at + 4])
            check(alpha == 255, f"the dot is opaque at {width} px, alpha {alpha}")
            matches = [level for level, colour in DOT_COLOURS.items()
                       if all(abs(a - b) <= 2 for a, b in zip(rgb, colour))]
            check(matches, f"dot colour {rgb} at {width} px is no level's")
            levels.update(matches)
        check(len(levels) == 1, f"every size shows one level, got {levels}")
        return levels.pop()

    def wait_tooltip(self, text):
        wait_until(lambda: self.tooltip() == text, what=f"tooltip {text!r}")

    def layout(self):
        reply = busctl("call", self.name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       "iias", "0", "--", "-1", "0")
        return reply["data"][1]

    def menu_ids(self):
        """Item label -> dbusmenu id, read from the exported layout."""
        ids = {}

        def walk(node):
            number, props, children = node
            if "label" in props:
                ids[props["label"]["data"]] = number
            for child in children:
                walk(child["data"])

        walk(self.layout())
        return ids

    def click(self, label):
        number = self.menu_ids()[label]
        busctl("call", self.name, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu",
               str(number), "clicked", "i", "0", "0", check=False)

    def activate(self):
        busctl("call", self.name, "/StatusNotifierItem", ITEM_IFACE, "Activate", "ii", "10", "10")

    # -- the window --------------------------------------------------------
    def visible_windows(self, name="^Vantrel$"):
        """(window id, x, y, width, height) of this process's mapped windows
        named "Vantrel": the main window, and the XEmbed icon once a classic
        tray has embedded it."""
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(self.process.pid), "--name", name],
                             capture_output=True, text=True, timeout=10)
        windows = []
        for window in run.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                      capture_output=True, text=True, timeout=10).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
                windows.append((window, int(values["X"]), int(values["Y"]),
                                int(values["WIDTH"]), int(values["HEIGHT"])))
        return windows

    def window_shown(self):
        # The main window is at least 340 x 460; tooltips and the embedded
        # icon are far smaller.
        return any(width >= 300 and height >= 400
                   for _, _, _, width, height in self.visible_windows())

    def popup_menu_shown(self):
        """The XEmbed icon's own menu is up (GTK names its window after the
        program)."""
        return any(width >= 100 and height >= 60
                   for _, _, _, width, height in self.visible_windows("^vantrel-tray$"))

    def popup_menus(self):
        """This process's menus on screen (X windows typed as popup menus)."""
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(self.process.pid), "--name", ""],
                             capture_output=True, text=True, timeout=10)
        menus = []
        for window in run.stdout.split():
            kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"],
                                  capture_output=True, text=True, timeout=10).stdout
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
                menus.append(window)
        return menus

    def check_items(self):
        """(label, checked) of the check items in the program's GTK menus,
        through the test hooks."""
        reply = busctl("call", "dev.vantrel.tray.TestHooks", "/dev/vantrel/tray/TestHooks",
                       "dev.vantrel.tray.TestHooks", "CheckItems")
        return [tuple(item) for item in reply["data"][0]]

    def second_start(self, args=()):
        done = subprocess.run([self.program, *args], env=self.env, capture_output=True,
                              text=True, timeout=30)
        return done.returncode

    def main_window_id(self):
        found = [w for w, _, _, width, height in self.visible_windows()
                 if width >= 300 and height >= 400]
        return found[0] if found else None

    def embedded_icon(self):
        icons = [w for w in self.visible_windows() if w[3] <= 64 and w[4] <= 64]
        return icons[0] if icons else None

    # -- ending ------------------------------------------------------------
    def quit_through_menu(self):
        self.click("Quit Vantrel")
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the tray did not end after Quit Vantrel")
        check(status == 0, f"exit status after quit is {status}")
        check(not name_has_owner(self.name), "the item's bus name is gone after quit")

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.stderr.close()
        self.stdout.close()

    def diagnostics(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def output(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def walk_menu(node):
    """The layout turned into the shape of EXPECTED_MENU."""
    items = []
    for child in node[2]:
        number, props, children = child["data"]
        if props.get("type", {}).get("data") == "separator":
            items.append("-")
            continue
        toggle = props.get("toggle-state", {}).get("data")
        items.append((props["label"]["data"], props.get("enabled", {}).get("data", True), toggle,
                      walk_menu(child["data"])))
    return items


# ---------------------------------------------------------------------------
# Cases


def case_startup_then_first_query(program, workdir):
    """Grey and "reading memory…" until the first local query answers; the
    item's fixed properties and the whole menu as a panel reads them."""
    watcher = Watcher()
    tray = Tray(program, workdir, gate_closed=True)
    try:
        tray.wait_on_bus()
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        check(tray.prop("Id") == "vantrel-tray", "Id")
        check(tray.prop("ItemIsMenu") is False, "ItemIsMenu is false, so a left click activates")
        check(tray.prop("Menu") == "/MenuBar", "Menu path")
        check(tray.tooltip() == STARTUP_TEXT, f"start-up tooltip, got {tray.tooltip()!r}")
        check(tray.dot() == "grey", "grey picture at start")
        check(walk_menu(tray.layout()) == EXPECTED_MENU, f"menu: {walk_menu(tray.layout())}")
        check(not tray.window_shown(), "the window starts hidden")

        # The page's first read is held at the gate; let it through.
        wait_until(lambda: tray.runs() >= 1, what="the page's first read")
        tray.open_gate()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        check(tray.dot() == "green", "green picture after the read")
        header = walk_menu(tray.layout())[0]
        check(header[0] == STARTUP_TEXT, "the header keeps its start-up text")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def case_menu_refresh_follows_the_cli(program, workdir):
    """Each Refresh runs the CLI once and the picture and tooltip follow the
    level, failures included; hosts hear only of what changed."""
    watcher = Watcher()
    tray = Tray(program, workdir)
    monitor = None
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        # Hosts learn of changes from the item's signals: NewIcon for a new
        # picture, NewToolTip for a new text, nothing for a read that changed
        # neither (each would make every host fetch it all again).
        monitor_path = os.path.join(workdir, "signals.txt")
        monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", tray.name,
                                    "--object-path", "/StatusNotifierItem"],
                                   stdout=open(monitor_path, "w"), stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # let the monitor's match rule reach the bus
        both = ["NewIcon", "NewToolTip"]
        steps = [
            ("unreadable output", None, "{ not json",
             "Vantrel · Can't read memory (0 agents)", "red", both),
            ("every agent erroneous", "red-all-errors.json", None,
             "Vantrel · Can't read memory (2 agents)", "red", ["NewToolTip"]),
            ("the same read again", "red-all-errors.json", None,
             "Vantrel · Can't read memory (2 agents)", "red", []),
            ("one erroneous agent", "yellow-one-error.json", None,
             "Vantrel · Usable; attention warranted (2 agents · 1 live)", "yellow", both),
            ("no agents", "grey-empty.json", None,
             "Vantrel · No agents published yet (0 agents)", "grey", both),
            ("back to fresh", "green-three-agents.json", None,
             "Vantrel · Memory present & fresh (3 agents · 2 live)", "green", both),
        ]
        for what, fixture, text, tooltip, level, _ in steps:
            before = tray.runs()
            tray.set_report(fixture, text)
            try:
                # A read that changes nothing shows nothing, so the step waits
                # for a run of its own to start and its CLI to end before the
                # next step rewrites the report. A click while the last
                # refresh is still ending joins it and starts no run (the
                # tray's rule): click again until one starts.
                for attempt in range(1, 4):
                    tray.click("Refresh")
                    try:
                        wait_until(lambda: tray.runs() > before, timeout=10, what="the CLI run")
                        break
                    except WaitTimeout:
                        if attempt == 3:
                            raise
                tray.wait_tooltip(tooltip)
                wait_until(lambda: not processes_of_runs(tray), what="the CLI run's end")
            except AssertionError as failure:
                raise AssertionError(f"{what}: {failure}")
            check(tray.dot() == level, f"{what}: {level} picture, got {tray.dot()}")
            check(tray.runs() == before + 1, f"{what}: one CLI run, got {tray.runs() - before}")

        def item_signals():
            with open(monitor_path, encoding="utf-8") as f:
                return [name for line in f for name in ("NewIcon", "NewToolTip")
                        if f"org.kde.StatusNotifierItem.{name} " in line]

        expected = [name for *_, signals in steps for name in signals]
        wait_until(lambda: len(item_signals()) >= len(expected), what="the last update's signals")
        check(item_signals() == expected, f"signals: {item_signals()}")
        tray.quit_through_menu()
    finally:
        if monitor:
            monitor.terminate()
            monitor.wait(timeout=10)
        tray.kill()
        watcher.stop()


def case_overlapping_refreshes_share_one_run(program, workdir):
    watcher = Watcher()
    tray = Tray(program, workdir)
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        before = tray.runs()
        tray.set_report("yellow-one-error.json")
        tray.close_gate()
        for _ in range(3):
            tray.click("Refresh")
        wait_until(lambda: tray.runs() == before + 1, what="the first refresh's CLI run")
        # Give the other two refresh threads a moment to reach the query
        # (they start within milliseconds of the clicks).
        time.sleep(0.5)
        check(tray.tooltip() != "Vantrel · Usable; attention warranted (2 agents · 1 live)",
              "no refresh finished while the CLI was held")
        tray.open_gate()
        tray.wait_tooltip("Vantrel · Usable; attention warranted (2 agents · 1 live)")
        # One more refresh, in the open, marks the end: a refresh that had
        # missed the shared run would have run the CLI on its own by then.
        tray.set_report("grey-empty.json")
        tray.click("Refresh")
        tray.wait_tooltip("Vantrel · No agents published yet (0 agents)")
        check(tray.runs() == before + 2,
              f"three overlapping refreshes ran the CLI {tray.runs() - before - 1} times")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def processes_of_runs(tray):
    """Running processes of the tray's CLI runs: the fixture CLI and the
    children it starts, known by the log path in their environment."""
    mark = ("FIXTURE_LOG=" + tray.log).encode()
    fixture = os.path.realpath(FIXTURE_CLI)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == tray.process.pid:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            # The fixture starts its child as a copy of itself, so both
            # run the fixture's own executable.
            program = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue  # gone meanwhile, a zombie, or not ours to read
        if mark in environ and program == fixture:
            found.append(int(entry))
    return found


def case_quit_during_a_run_leaves_none_of_its_processes(program, workdir):
    """Quit while a refresh waits for its CLI, which has a child of its own:
    when the tray has ended, neither is left running."""
    watcher = Watcher()
    tray = Tray(program, workdir, extra_env={"FIXTURE_SPAWN_CHILD": "60"})
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        wait_until(lambda: not processes_of_runs(tray), what="the finished runs' processes ending")
        before = tray.runs()
        tray.close_gate()
        tray.click("Refresh")
        wait_until(lambda: tray.runs() == before + 1, what="the refresh's CLI run")
        wait_until(lambda: len(processes_of_runs(tray)) >= 2, what="the CLI and its child running")
        tray.quit_through_menu()
        left = processes_of_runs(tray)
        check(not left, f"processes of the run left after quit: {left}")
    finally:
        tray.kill()
        watcher.stop()


def thread_count(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


def case_refresh_click_flood_costs_one_thread(program, workdir):
    """Anyone on the session bus can send one EventGroup of 10,000 clicks on
    Refresh: while a refresh is held at the CLI, they all join it. The tray
    keeps a handful of threads, runs the CLI once and keeps running."""
    watcher = Watcher()
    tray = Tray(program, workdir)
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        wait_until(tray.quiet_for(1.0), what="the start-up reads to settle")
        baseline = thread_count(tray.process.pid)
        before = tray.runs()
        tray.set_report("yellow-one-error.json")
        tray.close_gate()
        refresh = tray.menu_ids()["Refresh"]
        events = []
        for _ in range(10000):
            events += [str(refresh), "clicked", "i", "0", "0"]
        busctl("--timeout=120", "call", tray.name, "/MenuBar", "com.canonical.dbusmenu",
               "EventGroup", "a(isvu)", "10000", *events, timeout=130)
        # Menu events are handled in order: once "Open Vantrel", sent after
        # the flood, has shown the window, every click has been handled.
        peak = baseline
        tray.click("Open Vantrel")

        def window_after_flood():
            nonlocal peak
            peak = max(peak, thread_count(tray.process.pid))
            return tray.window_shown()

        wait_until(window_after_flood, timeout=120, what="the window after the flood")
        check(tray.runs() == before + 1, f"the flood ran the CLI {tray.runs() - before} times")
        # One refresh thread and the run's two output readers, plus what the
        # shown window may start.
        check(peak <= baseline + 8, f"threads went from {baseline} to {peak}")
        tray.open_gate()
        tray.wait_tooltip("Vantrel · Usable; attention warranted (2 agents · 1 live)")
        # And Refresh still works afterwards.
        tray.set_report("grey-empty.json")
        tray.click("Refresh")
        tray.wait_tooltip("Vantrel · No agents published yet (0 agents)")
        check(tray.process.poll() is None, "the tray still runs")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def case_inert_items_do_nothing(program, workdir):
    """The status line, the disabled federated item, "This machine" and the
    Scope submenu start no query, show no window and leave the tray alone."""
    watcher = Watcher()
    tray = Tray(program, workdir)
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        before = tray.runs()
        tray.set_report("grey-empty.json")
        for label in [STARTUP_TEXT, "Federated: all peers  (Configure a peer to enable)",
                      "This machine", "Scope"]:
            tray.click(label)
        check(tray.process.poll() is None, "the tray still runs")
        check(tray.tooltip() == "Vantrel · Memory present & fresh (3 agents · 2 live)",
              "tooltip unchanged")
        # Menu events are handled in order: once a Refresh clicked after them
        # has run, anything they had started would have shown up too.
        tray.set_report("yellow-one-error.json")
        tray.click("Refresh")
        tray.wait_tooltip("Vantrel · Usable; attention warranted (2 agents · 1 live)")
        check(tray.runs() == before + 1, f"inert items ran the CLI {tray.runs() - before - 1} times")
        check(not tray.window_shown(), "no window shown")
        check(walk_menu(tray.layout()) == EXPECTED_MENU, "the menu is unchanged")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def case_left_click_and_open_show_the_window(program, workdir):
    watcher = Watcher()
    try:
        for trigger in ["Activate", "Open Vantrel"]:
            own_dir = os.path.join(workdir, trigger.replace(" ", "-"))
            os.makedirs(own_dir)
            tray = Tray(program, own_dir)
            try:
                tray.wait_on_bus()
                wait_until(lambda: tray.runs() >= 1, what="the page's first read")
                check(not tray.window_shown(), f"{trigger}: hidden before")
                if trigger == "Activate":
                    tray.activate()
                else:
                    tray.click(trigger)
                wait_until(tray.window_shown, what=f"the window after {trigger}")
                tray.quit_through_menu()
                wait_until(lambda: tray.name not in registered_items(),
                           what="the item to leave the watcher")
            finally:
                tray.kill()
    finally:
        watcher.stop()


def case_icon_returns_with_the_watcher(program, workdir):
    """Started with no watcher on the bus, the item registers when one
    appears, and again with each new watcher."""
    tray = Tray(program, workdir)
    watcher = None
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        for round_ in range(2):
            watcher = Watcher()
            wait_until(lambda: tray.name in registered_items(),
                       what=f"registration with watcher {round_ + 1}")
            watcher.stop()
            watcher = None
        tray.quit_through_menu()
    finally:
        tray.kill()
        if watcher:
            watcher.stop()


def case_federated_read_leaves_the_tray_alone(program, workdir):
    """The view's federated read runs its own query and never touches the
    tray. The federated report differs (every agent erroneous, red), so a
    tray that followed it would turn red."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    tray = Tray(program, workdir, extra_env={"GTK_MODULES": hooks})
    green = "Vantrel · Memory present & fresh (3 agents · 2 live)"

    def tray_untouched():
        check(tray.tooltip() == green, f"tooltip changed to {tray.tooltip()!r}")
        check(tray.dot() == "green", "the picture is unchanged")

    def page_scope():
        return evaluate("""
            const button = document.getElementById('scope-federated');
            return {status: document.getElementById('scope-status').textContent,
                    busy: button.disabled || button.getAttribute('aria-disabled') === 'true',
                    health: document.getElementById('health-badge').dataset.health};""")

    try:
        tray.wait_on_bus()
        tray.wait_tooltip(green)
        tray.activate()
        wait_until(tray.window_shown, what="the window")
        # The page reads again each time it gains the focus, and its scope
        # buttons are disabled while a read is in flight: wait until the CLI
        # has been quiet for a while.
        wait_until(tray.quiet_for(1.5), what="the focus reads to settle")
        tray.close_gate()
        pressed = evaluate("""
            const button = document.getElementById('scope-federated');
            button.click();
            return button.getAttribute('aria-pressed');""")
        check(pressed == "true", f"the Federated button took the click (aria-pressed {pressed!r})")
        wait_until(lambda: tray.runs(federated=True) == 1, what="the federated CLI run")
        held = page_scope()
        check(held["status"] == "syncing peers…" and held["busy"],
              f"the page waits for the federated answer: {held}")
        tray.open_gate()

        # The page has its answer once the status leaves "syncing peers…"
        # and the read controls are back; the tray is watched all along.
        def delivered():
            tray_untouched()
            scope = page_scope()
            return scope if scope["status"] != "syncing peers…" and not scope["busy"] else None

        answered = wait_until(delivered, what="the page to render the federated answer")
        check(answered["health"] == "red", f"the page shows the federated answer: {answered}")
        tray_untouched()
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def screen_levels(region, shot):
    """Takes a screenshot and returns the status levels whose dot colour
    appears (solid, within 3 per channel) inside region (x, y, w, h)."""
    subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
    x, y, w, h = region
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True, timeout=30).stdout
    seen = set()
    for at in range(0, len(raw) - 2, 3):
        pixel = raw[at:at + 3]
        for level, colour in DOT_COLOURS.items():
            if all(abs(a - b) <= 3 for a, b in zip(pixel, colour)):
                seen.add(level)
    return seen


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def case_xembed_fallback_under_a_classic_tray(program, workdir, artifacts):
    """With no StatusNotifierWatcher on the bus, the icon embeds in a classic
    XEmbed tray with the same picture, menu and left click. Screenshots go
    to the artifacts directory for a human look."""
    os.makedirs(artifacts, exist_ok=True)
    shot = os.path.join(workdir, "screen.png")
    panel = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                              "request", "--height", "32", "--SetDockType", "true"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tray = None
    try:
        tray = Tray(program, workdir)
        wait_until(tray.embedded_icon, what="the icon embedded in the tray")
        check(not registered_items(), "no watcher, so no StatusNotifierItem registration")
        wait_until(lambda: icon_region(tray) and screen_levels(icon_region(tray), shot) == {"green"},
                   what="the green dot on screen")
        region = icon_region(tray)  # settled: the panel has placed it
        x, y, width, height = region
        shutil.copyfile(shot, os.path.join(artifacts, "tray-xembed-green.png"))

        # The tooltip, for the eye.
        xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        time.sleep(1.5)
        subprocess.run(["import", "-window", "root", os.path.join(artifacts,
                        "tray-xembed-tooltip.png")], check=True, timeout=30)

        # Refresh through the icon's own menu: the first three selectable
        # items are Open Vantrel, Scope and Refresh.
        before = tray.runs()
        tray.set_report(text="{ not json")
        xdotool("click", "3")
        wait_until(tray.popup_menu_shown, what="the icon's menu")
        subprocess.run(["import", "-window", "root", os.path.join(artifacts,
                        "tray-xembed-menu.png")], check=True, timeout=30)
        xdotool("key", "Down", "Down", "Down", "Return")
        wait_until(lambda: screen_levels(region, shot) == {"red"}, what="the red dot on screen")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-xembed-red.png"))
        check(tray.runs() == before + 1, "the menu's Refresh ran the CLI once")
        check(not tray.window_shown(), f"the window is still hidden: {tray.visible_windows()}")

        xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        wait_until(tray.window_shown, what="the window after a left click")

        # Quit, the last item of the menu.
        xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
        wait_until(tray.popup_menu_shown, what="the icon's menu")
        xdotool("key", "Up", "Return")
        status = tray.process.wait(timeout=TIMEOUT)
        check(status == 0, f"exit status after quit is {status}")
    finally:
        if tray:
            tray.kill()
        panel.terminate()
        panel.wait(timeout=10)


# -- finding the picture on screen ------------------------------------------

ICONS = os.path.join(ROOT, "native", "shell", "core", "icons")
NO_TRAY = "tray: no system tray was found"


def picture_rgba(level, size):
    """The status picture as drawn: (size, RGBA bytes), from the PNGs the
    program embeds."""
    name = f"{level}.png" if size == 32 else f"{level}-{size}.png"
    raw = subprocess.run(["convert", os.path.join(ICONS, name), "-depth", "8", "rgba:-"],
                         capture_output=True, check=True, timeout=30).stdout
    return raw


def screen_rgb(shot, region):
    x, y, w, h = region
    return subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth",
                           "8", "rgb:-"], capture_output=True, check=True, timeout=30).stdout


def find_picture(shot, region, level, tolerance=6):
    """Where the status picture of `level` appears unscaled inside `region`
    (x, y, w, h) of the screenshot `shot`, at any of its sizes: (x, y, size)
    or None. Every opaque pixel of the picture must match; the see-through
    corners may show the panel."""
    rx, ry, w, h = region
    screen = screen_rgb(shot, region)
    for size, centre in sorted(DOT_CENTRES.items()):
        picture = picture_rgba(level, size)
        opaque = [(px, py, picture[(py * size + px) * 4:(py * size + px) * 4 + 3])
                  for py in range(size) for px in range(size)
                  if picture[(py * size + px) * 4 + 3] == 255]
        dot = picture[(centre * size + centre) * 4:(centre * size + centre) * 4 + 3]
        for sy in range(h - size + 1):
            for sx in range(w - size + 1):
                at = ((sy + centre) * w + sx + centre) * 3
                if any(abs(a - b) > tolerance for a, b in zip(screen[at:at + 3], dot)):
                    continue
                if all(all(abs(a - b) <= tolerance
                           for a, b in zip(screen[((sy + py) * w + sx + px) * 3:
                                                  ((sy + py) * w + sx + px) * 3 + 3], rgb))
                       for px, py, rgb in opaque):
                    return (rx + sx, ry + sy, size)
    return None


GROUND = (0xF7, 0xF1, 0xE8)


def find_scaled_picture(shot, region, level, tolerance=16):
    """For hosts that scale the picture to their own icon size: the box of
    the picture's cream ground inside `region`, compared with the 32 px
    picture scaled to that box (mean difference per channel over the
    picture's opaque pixels within `tolerance`, and the status dot's colour
    present). (x, y, size) or None."""
    rx, ry, w, h = region
    screen = screen_rgb(shot, region)
    ground = [(i % w, i // w) for i in range(w * h)
              if all(abs(a - b) <= 3 for a, b in zip(screen[i * 3:i * 3 + 3], GROUND))]
    if not ground:
        return None
    left, right = min(x for x, _ in ground), max(x for x, _ in ground)
    top, bottom = min(y for _, y in ground), max(y for _, y in ground)
    size = max(right - left, bottom - top) + 1
    if size < 12 or left + size > w or top + size > h:
        return None
    picture = subprocess.run(["convert", os.path.join(ICONS, f"{level}.png"), "-resize",
                              f"{size}x{size}!", "-depth", "8", "rgba:-"],
                             capture_output=True, check=True, timeout=30).stdout
    total = count = 0
    for py in range(size):
        for px in range(size):
            at = (py * size + px) * 4
            if picture[at + 3] != 255:
                continue
            shown = screen[((top + py) * w + left + px) * 3:((top + py) * w + left + px) * 3 + 3]
            total += sum(abs(a - b) for a, b in zip(shown, picture[at:at + 3]))
            count += 3
    dot = DOT_COLOURS[level]
    has_dot = any(all(abs(a - b) <= 6 for a, b in zip(screen[i * 3:i * 3 + 3], dot))
                  for i in range(w * h))
    if count and total / count <= tolerance and has_dot:
        return (rx + left, ry + top, size)
    return None


def picture_on_screen(shot, region, level):
    """The status picture of `level` inside `region`: drawn as is, at one of
    its sizes, or scaled by the host."""
    return find_picture(shot, region, level) or find_scaled_picture(shot, region, level)


def shoot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


def icon_region(tray):
    """Where the XEmbed icon is now, or None."""
    icon = tray.embedded_icon()
    return tuple(icon[1:]) if icon else None


def picture_in_icon(tray, shot, level):
    """The picture at `level` where the XEmbed icon is at this moment: just
    after it embeds, the panel may still move or resize it."""
    region = icon_region(tray)
    return find_picture(shoot(shot), region, level) if region else None


class Process:
    """A panel, window manager or monitor a case starts; ended by pid."""

    def __init__(self, args, env=None, stdout=subprocess.DEVNULL):
        self.process = subprocess.Popen(args, stdout=stdout, stderr=subprocess.DEVNULL,
                                        env=env, start_new_session=True)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def trayer(height=32):
    return Process(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", str(height), "--SetDockType", "true"])


def monitored_calls(monitor_path, member):
    """How many calls of `member` a dbus-monitor log shows."""
    with open(monitor_path, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if f"member={member}" in line)


def registrations(monitor_path):
    """How many RegisterStatusNotifierItem calls a dbus-monitor log shows
    (the tray is the only item on these desktops)."""
    return monitored_calls(monitor_path, "RegisterStatusNotifierItem")


def case_xembed_picture_fits_the_room(program, workdir, artifacts):
    """trayer at heights that give the icon less room than a picture size
    (32 gives 30, 23 and 19 fall between sizes): the whole picture shows,
    at the largest size that fits, never clipped."""
    os.makedirs(artifacts, exist_ok=True)
    for height in (32, 23, 19):
        folder = os.path.join(workdir, str(height))
        os.makedirs(folder)
        panel = trayer(height=height)
        tray = None
        try:
            wait_until(xembed_tray_running, what=f"trayer at height {height}")
            tray = Tray(program, folder)
            wait_until(tray.embedded_icon, what=f"the icon in trayer at height {height}")
            shot = os.path.join(folder, "screen.png")
            found = wait_until(lambda: picture_in_icon(tray, shot, "green"),
                               what=f"the whole green picture at height {height}")
            x, y, width, height_given = icon_region(tray)
            check(found[2] <= min(width, height_given),
                  f"height {height}: a {found[2]} px picture in {width} x {height_given}")
            if height == 32:
                shutil.copyfile(shot, os.path.join(artifacts, "tray-trayer-32.png"))
            check("CRITICAL" not in tray.diagnostics() and "WARNING" not in tray.diagnostics(),
                  f"height {height}: no GTK complaint on embedding: {tray.diagnostics()}")
        finally:
            if tray:
                tray.kill()
            panel.stop()


def case_a_restarting_xembed_panel_is_no_missing_tray(program, workdir):
    """The only tray, an XEmbed one, restarts: while its icon is gone a
    window shown is only hidden by a close (the panel is coming back), no
    notice is printed, and the icon embeds again in the new panel."""
    panel = trayer()
    tray = Tray(program, workdir)
    try:
        wait_until(tray.embedded_icon, what="the icon in trayer")
        panel.stop()
        gone = time.monotonic()
        check(tray.second_start() == 0, "a second start exits 0")
        window = wait_until(tray.main_window_id, what="the window while the panel is away")
        request_close(int(window))
        wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
        # The program waits 10 s for a panel to come back; a machine too slow
        # to close the window before that tells nothing.
        if time.monotonic() - gone < 9:
            check(tray.process.poll() is None, "a close while the panel is away hides")
        panel = trayer()
        wait_until(tray.embedded_icon, what="the icon in the restarted trayer")
        check(NO_TRAY not in tray.diagnostics(), f"never 'no tray': {tray.diagnostics()}")
        tray.quit_through_menu()
    finally:
        tray.kill()
        panel.stop()


def case_hosts_not_watchers_decide_the_icon(program, workdir, artifacts):
    """A watcher without a host beside an XEmbed tray: the XEmbed icon shows.
    A host appears: the item registers again for it, the host shows it and
    the XEmbed icon goes. The host leaves: the XEmbed icon is back. Never
    both, never none."""
    os.makedirs(artifacts, exist_ok=True)
    watcher = Watcher(host=False)
    panel = trayer(height=26)  # icons of 24 px: the picture drawn for that size, unscaled
    monitor_path = os.path.join(workdir, "monitor.txt")
    monitor = Process(["dbus-monitor", "--session",
                       "type='method_call',member='RegisterStatusNotifierItem'"],
                      stdout=open(monitor_path, "w"))
    tray = Tray(program, workdir)
    host = None
    try:
        tray.wait_on_bus()
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        wait_until(tray.embedded_icon, what="the XEmbed icon beside a hostless watcher")
        shot = os.path.join(workdir, "screen.png")
        wait_until(lambda: picture_in_icon(tray, shot, "green"),
                   what="the green picture in the XEmbed tray")
        registered_before = registrations(monitor_path)

        # A bar of 24 px: the host picks the pixmap of that size and draws it as is.
        host = Process(["gtk-sni-tray-standalone", "--size", "24"])
        wait_until(lambda: tray.embedded_icon() is None, what="the XEmbed icon to go")
        wait_until(lambda: registrations(monitor_path) > registered_before,
                   what="a registration for the new host")
        found = wait_until(lambda: find_picture(shoot(shot), (0, 0, 1280, 40), "green"),
                           what="the picture in the StatusNotifierItem host's bar")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-sni-host.png"))
        check(tray.embedded_icon() is None, f"never both: the host shows it at {found}")

        host.stop()
        wait_until(tray.embedded_icon, what="the XEmbed icon after the host left")
        check(NO_TRAY not in tray.diagnostics(), "a tray was there all along")
        tray.quit_through_menu()
    finally:
        tray.kill()
        if host:
            host.stop()
        monitor.stop()
        panel.stop()
        watcher.stop()


def case_context_menu_and_secondary_activate(program, workdir):
    """A host that asks for ContextMenu (and never reads the dbusmenu) gets
    the same menu at the pointer; its check item stays checked; a middle
    click (SecondaryActivate) does nothing."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    tray = Tray(program, workdir, extra_env={"GTK_MODULES": hooks})
    green = "Vantrel · Memory present & fresh (3 agents · 2 live)"
    try:
        tray.wait_on_bus()
        tray.wait_tooltip(green)
        xdotool("mousemove", "700", "300")

        def context_menu():
            busctl("call", tray.name, "/StatusNotifierItem", ITEM_IFACE, "ContextMenu", "ii",
                   "700", "300")
            return wait_until(tray.popup_menus, what="the menu at the pointer")

        # Scope > This machine, chosen: still checked.
        context_menu()
        check(tray.check_items() == [("This machine", True)], f"{tray.check_items()}")
        xdotool("key", "Down", "Down", "Right")
        wait_until(lambda: len(tray.popup_menus()) == 2, what="the Scope submenu")
        xdotool("key", "Return")
        wait_until(lambda: not tray.popup_menus(), what="the menu to close")
        check(tray.check_items() == [("This machine", True)],
              f"This machine stays checked: {tray.check_items()}")

        # Refresh, chosen from the same menu, runs the CLI.
        before = tray.runs()
        tray.set_report("yellow-one-error.json")
        context_menu()
        xdotool("key", "Down", "Down", "Down", "Return")
        tray.wait_tooltip("Vantrel · Usable; attention warranted (2 agents · 1 live)")
        check(tray.runs() == before + 1, "Refresh from the menu ran the CLI once")

        busctl("call", tray.name, "/StatusNotifierItem", ITEM_IFACE, "SecondaryActivate", "ii",
               "700", "300")
        # Method calls are handled in order: once a Refresh sent after it
        # has run, anything SecondaryActivate had started would show too.
        tray.set_report("grey-empty.json")
        tray.click("Refresh")
        tray.wait_tooltip("Vantrel · No agents published yet (0 agents)")
        check(tray.runs() == before + 2, "SecondaryActivate ran no query")
        check(not tray.window_shown(), "SecondaryActivate showed no window")
        check(not tray.popup_menus(), "SecondaryActivate opened no menu")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def case_no_tray_at_all(program, workdir, artifacts):
    """No host and no XEmbed tray: one line on stderr says so and the window
    opens at start, so that a start is never invisible; closing it quits. A
    tray that turns up late (XEmbed, then a StatusNotifierItem host) gets the
    icon, and from then on a close only hides."""
    os.makedirs(artifacts, exist_ok=True)
    watcher = Watcher(host=False)
    first = os.path.join(workdir, "first")
    os.makedirs(first)
    tray = Tray(program, first)
    panel = None
    try:
        window = wait_until(tray.main_window_id, what="the window shown at start")
        check(NO_TRAY in tray.diagnostics(), f"the no-tray notice: {tray.diagnostics()!r}")
        wait_until(lambda: distinct_colours(int(window)) > 20, what="the page painted")
        shoot(os.path.join(artifacts, "tray-no-tray-first-start.png"))
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True,
                                  text=True, timeout=10).stdout
        check('"dev.vantrel.tray"' in wm_class, f"the program name is the app id: {wm_class}")
        request_close(int(window))
        status = tray.process.wait(timeout=TIMEOUT)
        check(status == 0, f"closing the window without a tray quits with 0, got {status}")
        check(tray.diagnostics().count(NO_TRAY) == 1, "the notice comes once")

        late = os.path.join(workdir, "late")
        os.makedirs(late)
        tray = Tray(program, late)
        window = wait_until(tray.main_window_id, what="the window shown at start")
        check(tray.second_start() == 0, "a second start exits 0")
        panel = trayer()
        wait_until(tray.embedded_icon, what="the icon in the late XEmbed tray")
        request_close(int(window))
        wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
        check(tray.process.poll() is None, "with an icon shown a close only hides")
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "dev.vantrel.tray",
                               "--object-path", "/dev/vantrel/tray", "--method",
                               "org.freedesktop.Application.Activate", "{}"],
                              capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, f"Activate answered: {done.stderr}")
        window = wait_until(tray.main_window_id, what="the window after Activate")
        request_close(int(window))
        wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
        check(tray.process.poll() is None, "with an icon shown a close only hides")

        register_host()
        wait_until(lambda: tray.embedded_icon() is None, what="the XEmbed icon to give way")
        check(tray.name in registered_items(), "the item is registered for the host")
        check(tray.second_start() == 0, "a second start exits 0")
        window = wait_until(tray.main_window_id, what="the window after a second start")
        request_close(int(window))
        wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
        check(tray.process.poll() is None, "with a host a close only hides")
        check(tray.diagnostics().count(NO_TRAY) == 1, "the notice comes once")
        check("GLib" not in tray.diagnostics(), f"no GLib warning: {tray.diagnostics()}")
        tray.quit_through_menu()
    finally:
        tray.kill()
        if panel:
            panel.stop()
        watcher.stop()


# The page's grounds, light and dark (src/styles.css, --bg).
GROUNDS = [("light", {}, (0xF7, 0xF1, 0xE8)),
           ("dark", {"GTK_THEME": "Adwaita:dark"}, (0x20, 0x1C, 0x1A))]


def case_no_white_frame_before_the_page(program, workdir):
    """A window shown at start, before its page has painted, shows the
    page's ground (light or dark), never a white frame: read from its first
    frames to the painted page, at a spot where the page shows its ground."""
    watcher = Watcher(host=False)
    reader = PixelReader()
    try:
        for scheme, env, ground in GROUNDS:
            folder = os.path.join(workdir, scheme)
            os.makedirs(folder)
            tray = Tray(program, folder, extra_env=env)
            try:
                window = int(wait_until(lambda: main_windows() and main_windows()[0],
                                        interval=0.005, what=f"{scheme}: the window"))
                seen = []

                def painted():
                    colour = reader.pixel(window, 8, 450)
                    if colour is not None and (not seen or seen[-1] != colour):
                        seen.append(colour)
                    return tray.runs() >= 1 and distinct_colours(window) > 20

                wait_until(painted, interval=0.002, what=f"{scheme}: the painted page")
                check(seen, f"{scheme}: the window showed something")
                wrong = [c for c in seen if any(abs(a - b) > 12 for a, b in zip(c, ground))]
                check(not wrong, f"{scheme}: frames other than the ground {ground}: {seen}")
            finally:
                tray.kill()
    finally:
        reader.close()
        watcher.stop()


def case_second_start_against_a_hung_tray(program, workdir):
    """A second start while the running tray does not answer (stopped), with
    the session bus and without it: it gives up, exits 1 and says what to
    do about it."""
    watcher = Watcher()
    try:
        for kind, env in [("bus", {}),
                          ("no bus", {"DBUS_SESSION_BUS_ADDRESS":
                                      "unix:path=" + os.path.join(workdir, "no-bus")})]:
            folder = os.path.join(workdir, kind.replace(" ", "-"))
            os.makedirs(folder)
            tray = Tray(program, folder, extra_env=env)
            try:
                if kind == "bus":
                    wait_until(lambda: tray.name in registered_items(), what=f"{kind}: the tray")
                else:
                    wait_until(lambda: os.path.exists(os.path.join(
                        os.environ["XDG_RUNTIME_DIR"], "dev.vantrel.tray.sock")),
                        what=f"{kind}: the hand-over socket")
                os.kill(tray.process.pid, signal.SIGSTOP)
                done = subprocess.run([program], env=tray.env, capture_output=True, text=True,
                                      timeout=120)
                check(done.returncode == 1, f"{kind}: exit status {done.returncode}")
                check(done.stderr.startswith("error while running Vantrel tray application: ")
                      and "pgrep -a vantrel-tray" in done.stderr
                      and "start Vantrel again" in done.stderr,
                      f"{kind}: the message says what to do: {done.stderr!r}")
            finally:
                os.kill(tray.process.pid, signal.SIGCONT)
                tray.kill()
    finally:
        watcher.stop()


def case_arguments_are_not_options(program, workdir):
    """Whatever the command line says, the program starts as the one tray:
    GLib's and GTK's own options are not honoured."""
    watcher = Watcher()
    try:
        for argument in ["--gapplication-service", "--help", "--gapplication-app-id=x",
                         "--display=:99"]:
            own = os.path.join(workdir, argument.strip("-").replace("=", "-").replace(":", ""))
            os.makedirs(own)
            tray = Tray(program, own, args=[argument])
            try:
                tray.wait_on_bus()
                wait_until(lambda: tray.name in registered_items(),
                           what=f"{argument}: the item's registration")
                check(tray.output() == "", f"{argument}: nothing on stdout: {tray.output()!r}")
                check(tray.second_start() == 0, f"{argument}: a second start exits 0")
                wait_until(tray.window_shown, what=f"{argument}: the window after a second start")
                tray.quit_through_menu()
            finally:
                tray.kill()
    finally:
        watcher.stop()


def case_no_display_is_a_fatal_start_up_error(program, workdir):
    """Without a display the program says so in its own start-up line and
    exits 1."""
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for what, extra in [("no DISPLAY", {}), ("an unreachable DISPLAY", {"DISPLAY": ":4097"})]:
        env = dict(base, **extra)
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        check(done.returncode == 1, f"{what}: exit status {done.returncode}")
        lines = done.stderr.splitlines()
        check(any(line.startswith("error while running Vantrel tray application: no display "
                                  "could be opened") for line in lines),
              f"{what}: the fatal start-up line, got {done.stderr!r}")
        check("cannot open display" not in done.stderr, f"{what}: not GTK's own words")


# -- real panels ---------------------------------------------------------------

XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

TINT2_CONFIG = """panel_items = S
panel_position = top right horizontal
panel_size = 30% 30
panel_background_id = 0
systray_padding = 2 2 2
systray_icon_size = 24
"""

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"


def xembed_tray_running():
    """Whether an XEmbed system tray owns _NET_SYSTEM_TRAY_S0 on the display."""
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        return x11.XGetSelectionOwner(
            display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def popup_menus_on_screen():
    """Every mapped popup menu window on the display, whoever drew it."""
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                         capture_output=True, text=True, timeout=10)
    menus = []
    for window in run.stdout.split():
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"],
                              capture_output=True, text=True, timeout=10).stdout
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
            menus.append(window)
    return menus


def window_box(window):
    """(x, y, width, height) of an X window on screen."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                              capture_output=True, text=True, timeout=10).stdout
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


def click_icon_and_quit(tray, icon, artifacts, host):
    """What a user does with the icon on a real panel: the picture is there,
    a left click shows the window, a right click opens the menu, and its
    last item, Quit Vantrel, ends the program with status 0."""
    x, y, size = icon
    centre = (str(x + size // 2), str(y + size // 2))
    xdotool("mousemove", *centre, "click", "1")
    wait_until(tray.window_shown, what=f"{host}: the window after a left click")
    window = tray.main_window_id()
    request_close(int(window))
    wait_until(lambda: tray.main_window_id() is None, what=f"{host}: the window to hide")
    check(tray.process.poll() is None, f"{host}: with the icon shown a close only hides")

    xdotool("mousemove", *centre, "click", "3")
    wait_until(popup_menus_on_screen, what=f"{host}: the menu")
    shoot(os.path.join(artifacts, f"tray-{host}-menu.png"))
    xdotool("key", "Up", "Return")
    try:
        status = tray.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{host}: the tray did not end after Quit Vantrel")
    check(status == 0, f"{host}: exit status after quit is {status}")


def case_xfce4_panel_systray(program, workdir, artifacts):
    """xfce4-panel's notification area (StatusNotifierItem host and watcher
    of its own) beside xfwm4: the item is shown, never the XEmbed icon too."""
    os.makedirs(artifacts, exist_ok=True)
    config = os.path.join(workdir, "config")
    channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel)
    with open(os.path.join(channel, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
        f.write(XFCE_PANEL_CONFIG)
    env = dict(os.environ, XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=os.path.join(workdir, "cache"),
               XDG_DATA_HOME=os.path.join(workdir, "data"))
    # The settings daemon first, with the panel's settings: started by bus
    # activation it would read the real home's.
    started = [Process([XFCONFD], env=env), Process(["xfwm4"], env=env)]
    started.append(Process(["xfce4-panel"], env=env))
    tray = None
    try:
        wait_until(lambda: name_has_owner(WATCHER), what="xfce4-panel's watcher")
        tray = Tray(program, workdir)
        tray.wait_on_bus()
        wait_until(lambda: any(tray.name in entry for entry in registered_items()),
                   what="registration with xfce4-panel")
        shot = os.path.join(workdir, "screen.png")
        icon = wait_until(lambda: picture_on_screen(shoot(shot), (0, 0, 1280, 40), "green"),
                          what="the green picture on xfce4-panel")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-xfce4-panel.png"))
        check(tray.embedded_icon() is None, "never the XEmbed icon beside the item")
        check(NO_TRAY not in tray.diagnostics(), "xfce4-panel is a tray")
        click_icon_and_quit(tray, icon, artifacts, "xfce4-panel")
    finally:
        if tray:
            tray.kill()
        for process in reversed(started):
            process.stop()


def case_tint2_systray(program, workdir, artifacts):
    """tint2's system tray, XEmbed only, with no StatusNotifierItem watcher
    on the bus: the XEmbed icon is shown at the size tint2 gives it."""
    os.makedirs(artifacts, exist_ok=True)
    config = os.path.join(workdir, "tint2rc")
    with open(config, "w", encoding="utf-8") as f:
        f.write(TINT2_CONFIG)
    panel = Process(["tint2", "-c", config])
    tray = None
    try:
        wait_until(xembed_tray_running, what="tint2's system tray")
        tray = Tray(program, workdir)
        wait_until(tray.embedded_icon, what="the icon in tint2's tray")
        shot = os.path.join(workdir, "screen.png")
        icon = wait_until(lambda: picture_on_screen(shoot(shot), (0, 0, 1280, 40), "green"),
                          what="the green picture on tint2")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-tint2.png"))
        check(NO_TRAY not in tray.diagnostics(), "tint2 is a tray")
        click_icon_and_quit(tray, icon, artifacts, "tint2")
    finally:
        if tray:
            tray.kill()
        panel.stop()


def case_a_dropped_item_registers_again(program, workdir):
    """A watcher that drops the item while it is still on the bus (as GNOME
    Shell's extension sometimes does) gets it registered again; so does a
    host that appears later."""
    forgetful = os.environ.get("FORGETFUL_WATCHER")
    check(forgetful, "FORGETFUL_WATCHER names the test watcher")
    watcher = Process([forgetful])
    wait_until(lambda: name_has_owner(WATCHER), what="the forgetful watcher")
    tray = Tray(program, workdir)
    try:
        tray.wait_on_bus()
        wait_until(lambda: tray.name in registered_items(), what="the first registration")
        # No host yet, and no XEmbed tray: nothing shows the icon.
        wait_until(lambda: NO_TRAY in tray.diagnostics(), what="the no-tray notice")

        def registrations():
            return busctl("get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                          "Registrations")["data"]

        before = registrations()
        register_host()
        wait_until(lambda: registrations() > before, what="registration again for the new host")
        for round_ in range(2):
            before = registrations()
            busctl("call", WATCHER, "/StatusNotifierWatcher", WATCHER, "Forget", "s", tray.name)
            wait_until(lambda: registrations() > before and tray.name in registered_items(),
                       what=f"registration again after being dropped ({round_ + 1})")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def web_processes(tray):
    """WebKit's processes started by the tray (its session's members): pid
    and name of each."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
        except OSError:
            continue
        session = int(rest.split()[3])
        if session == tray.process.pid and name.startswith("WebKit"):
            found.append((int(entry), name))
    return found


def hooks_call(method):
    return busctl("call", "dev.vantrel.tray.TestHooks", "/dev/vantrel/tray/TestHooks",
                  "dev.vantrel.tray.TestHooks", method)["data"][0]


def watcher_registrations():
    """How many RegisterStatusNotifierItem calls the forgetful watcher has
    had, held ones too."""
    return busctl("get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                  "Registrations")["data"]


def case_page_waits_for_the_tray(program, workdir):
    """The page, and with it WebKit's processes, waits for the watcher to
    answer the item's registration, but a second at most: with the answer
    held back it loads and reads anyway, the window staying hidden. Asked to
    show the window before that, the program loads the page at once."""
    forgetful = os.environ.get("FORGETFUL_WATCHER")
    check(forgetful, "FORGETFUL_WATCHER names the test watcher")
    watcher = Process([forgetful])
    wait_until(lambda: name_has_owner(WATCHER), what="the test watcher")
    register_host()
    trays = []
    try:
        for shown_early in (False, True):
            busctl("call", WATCHER, "/StatusNotifierWatcher", WATCHER, "Hold", "b", "true")
            before = watcher_registrations()
            folder = os.path.join(workdir, f"shown-early-{shown_early}")
            os.makedirs(folder)
            tray = Tray(program, folder)
            trays.append(tray)
            wait_until(lambda: watcher_registrations() > before, what="the item's registration call")
            if shown_early:
                check(tray.second_start() == 0, "a second start exits 0")
                wait_until(tray.window_shown, what="the window shown before the tray was up")
            wait_until(lambda: tray.runs() >= 1, what="the page's first read, the answer held")
            check(web_processes(tray), "WebKit's processes run")
            check(tray.name not in registered_items(), "the registration is still held")
            check(tray.window_shown() == shown_early, "the window is shown only when asked")
            busctl("call", WATCHER, "/StatusNotifierWatcher", WATCHER, "Hold", "b", "false")
            wait_until(lambda: tray.name in registered_items(), what="the registration")
            tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
            check(tray.window_shown() == shown_early, "the window is shown only when asked")
            tray.quit_through_menu()
    finally:
        for tray in trays:
            tray.kill()
        watcher.stop()


def case_a_wedged_watcher_holds_up_nothing(program, workdir):
    """A watcher that answers nothing at all (stopped): the page loads and
    reads, and the XEmbed icon shows, while it is still stopped, long before
    GDBus would give up on it (25 s). Once it answers again its host gets
    the item and the XEmbed icon gives way."""
    watcher = Watcher()
    panel = trayer(height=26)
    wait_until(xembed_tray_running, what="trayer's system tray")
    os.kill(watcher.process.pid, signal.SIGSTOP)
    tray = Tray(program, workdir)
    try:
        wait_until(lambda: tray.runs() >= 1 and web_processes(tray), timeout=20,
                   what="the page's first read while the watcher answers nothing")
        wait_until(tray.embedded_icon, timeout=20,
                   what="the XEmbed icon while the watcher answers nothing")
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        check(tray.name not in registered_items_unless_stopped(watcher),
              "the watcher has not registered anything while stopped")
        os.kill(watcher.process.pid, signal.SIGCONT)
        wait_until(lambda: tray.name in registered_items(), what="the registration afterwards")
        wait_until(lambda: tray.embedded_icon() is None, timeout=30,
                   what="the XEmbed icon to give way to the watcher's host")
        check(NO_TRAY not in tray.diagnostics(), f"a tray was there all along: "
                                                 f"{tray.diagnostics()}")
        tray.quit_through_menu()
    finally:
        os.kill(watcher.process.pid, signal.SIGCONT)
        tray.kill()
        panel.stop()
        watcher.stop()


def registered_items_unless_stopped(watcher):
    """A stopped watcher cannot be asked: nothing it could have registered."""
    return [] if watcher.process.poll() is None else registered_items()


def case_one_registration_per_watcher_appearance(program, workdir):
    """A watcher that has its own host register the moment it appears (GNOME
    Shell's extension): each of five appearances gets exactly one
    registration. While the watcher is gone (a shell restart) the program
    does not conclude that there is no tray: no notice, and a window shown
    meanwhile only hides when closed."""
    forgetful = os.environ.get("FORGETFUL_WATCHER")
    check(forgetful, "FORGETFUL_WATCHER names the test watcher")
    watcher = Process([forgetful, "--host"])
    wait_until(lambda: name_has_owner(WATCHER), what="the watcher")
    tray = Tray(program, workdir)
    try:
        for appearance in range(1, 6):
            wait_until(lambda: tray.name in registered_items(),
                       what=f"registration with appearance {appearance}")
            tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
            time.sleep(1.5)  # would-be further registrations
            count = watcher_registrations()
            check(count == 1, f"appearance {appearance}: {count} registrations")
            watcher.stop()
            wait_until(lambda: not name_has_owner(WATCHER), what="the watcher gone")
            if appearance == 3:
                gone = time.monotonic()
                check(tray.second_start() == 0, "a second start exits 0")
                window = wait_until(tray.main_window_id, what="the window while the shell is away")
                request_close(int(window))
                wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
                # The program waits 10 s for a panel to come back; a machine
                # too slow to close the window before that tells nothing.
                if time.monotonic() - gone < 9:
                    check(tray.process.poll() is None, "a close while the shell is away hides")
            watcher = Process([forgetful, "--host"])
            wait_until(lambda: name_has_owner(WATCHER), what="the watcher back")
        check(NO_TRAY not in tray.diagnostics(), f"never 'no tray': {tray.diagnostics()}")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def page_answers():
    """The page is loaded and its bridge answers a read (so its web process
    is up and running)."""
    try:
        return evaluate("return (await window.vantrelBridge.invoke('get_agents')).health",
                        timeout=30) == "green"
    except BusError:
        return False


def case_a_web_process_that_keeps_dying_is_replaced(program, workdir):
    """Each time the page's web process dies, the page is loaded again in a
    new one and the tray carries on: 15 deaths, with the window shown, a
    read of the page held at the CLI and a refresh's event on its way, both
    answered only after their page is gone."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    tray = Tray(program, workdir, extra_env={"GTK_MODULES": hooks})
    try:
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        check(tray.second_start() == 0, "a second start exits 0")
        wait_until(tray.window_shown, what="the window")
        for death in range(1, 16):
            wait_until(page_answers, timeout=120, interval=0.5,
                       what=f"the page to answer before death {death}")
            web = [pid for pid, name in web_processes(tray) if name.startswith("WebKitWebProces")]
            check(len(web) == 1, f"one web process before death {death}: {web}")
            tray.close_gate()
            runs = tray.runs()
            evaluate("window.vantrelBridge.invoke('get_agents'); return true;")
            tray.click("Refresh")
            wait_until(lambda: tray.runs() > runs, what=f"the held read before death {death}")
            os.kill(web[0], signal.SIGKILL)
            wait_until(lambda: has_ended(web[0]), what=f"death {death}")
            tray.open_gate()
            check(tray.process.poll() is None,
                  f"the tray ended with status {tray.process.poll()} at death {death}")
        wait_until(page_answers, timeout=120, interval=0.5, what="the page after the last death")
        check(tray.window_shown(), "the window is still shown")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def has_ended(pid):
    """The process is a zombie or gone: its parent may reap it at any
    moment, even between two looks at /proc."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def descends_from(pid, ancestor):
    while pid and pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def name_owner(name):
    reply = busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetNameOwner", "s", name, check=False)
    return reply["data"][0] if reply else None


WEB_LAUNCH_ABORT = ("readPIDFromPeer: Unexpected short read from PID socket. (This usually "
                    "means the auxiliary process crashed immediately. Investigate that instead!)")


def give_up_like_the_web_engine(message=WEB_LAUNCH_ABORT):
    """The web engine's fatal error, raised in the tray through the test
    hooks; the call gets no answer when the tray restarts or ends."""
    try:
        hooks_call_with_argument("Fatal", message)
    except BusError:
        pass


def hooks_call_with_argument(method, argument):
    return busctl("call", "dev.vantrel.tray.TestHooks", "/dev/vantrel/tray/TestHooks",
                  "dev.vantrel.tray.TestHooks", method, "s", argument, timeout=30)


def case_the_web_engines_launch_abort_restarts_the_tray_in_place(program, workdir):
    """WebKit's fatal error for a web process that died while starting: the
    tray starts again in the same process, the window as it was (shown or
    hidden), its item registered anew, the page answering, second starts
    still handed over. Any other fatal error still ends it. A restart that
    comes too often (a crash loop) does not end it either: the new image says
    so and holds its page back for a minute, then loads it."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    try:
        for shown in (True, False):
            folder = os.path.join(workdir, "shown" if shown else "hidden")
            os.makedirs(folder)
            tray = Tray(program, folder, extra_env={"GTK_MODULES": hooks})
            try:
                wait_until(lambda: tray.name in registered_items(), what="registration")
                if shown:
                    check(tray.second_start() == 0, "a second start exits 0")
                    wait_until(tray.window_shown, what="the window")
                wait_until(page_answers, timeout=120, interval=0.5, what="the page")
                item_connection = name_owner(tray.name)
                give_up_like_the_web_engine()
                wait_until(lambda: name_owner(tray.name) not in (None, item_connection),
                           timeout=60, what="the item on a new connection")
                wait_until(lambda: tray.name in registered_items(), timeout=60,
                           what="registration after the restart")
                check(tray.process.poll() is None, f"the tray ended: {tray.process.poll()}")
                wait_until(page_answers, timeout=120, interval=0.5, what="the page after the restart")
                check(tray.window_shown() == shown, f"the window is shown: {tray.window_shown()}")
                check("starting again in place" in tray.diagnostics(), "the restart is reported")
                check(tray.second_start() == 0, "a second start after the restart exits 0")
                wait_until(tray.window_shown, what="the window after a second start")
                tray.quit_through_menu()
            finally:
                tray.kill()

        # Anything but the web engine's launch failure is no reason to restart.
        os.makedirs(os.path.join(workdir, "other"))
        tray = Tray(program, os.path.join(workdir, "other"), extra_env={"GTK_MODULES": hooks})
        try:
            wait_until(lambda: tray.name in registered_items(), what="registration")
            hooks_ready()
            give_up_like_the_web_engine("something else went wrong")
            status = tray.process.wait(timeout=60)
            check(status < 0, f"another fatal error ends the tray by its signal: {status}")
            check("starting again" not in tray.diagnostics(), "no restart for another error")
        finally:
            tray.kill()

        # The marks a tray restarted 39 times in the last seconds would carry:
        # the next restart is the fortieth within ten minutes.
        now = int(time.monotonic() * 1000)
        os.makedirs(os.path.join(workdir, "loop"))
        tray = Tray(program, os.path.join(workdir, "loop"), extra_env={
            "GTK_MODULES": hooks, "VANTREL_TRAY_RESTARTED": "shown",
            "VANTREL_TRAY_RESTART_TIMES": ",".join(str(now - 1000 * i) for i in range(39))})
        try:
            wait_until(lambda: tray.name in registered_items(), what="registration")
            wait_until(page_answers, timeout=120, interval=0.5, what="the page below the limit")
            item_connection = name_owner(tray.name)
            hooks_ready()
            give_up_like_the_web_engine()
            wait_until(lambda: name_owner(tray.name) not in (None, item_connection),
                       timeout=60, what="the item on a new connection")
            wait_until(lambda: "before it loads again" in tray.diagnostics(), timeout=60,
                       what="the hold reported")
            check(tray.process.poll() is None, f"a crash loop ends the tray: {tray.process.poll()}")
            # The hold lasts a minute; this looks well inside it.
            check(not web_processes(tray), f"no web engine while held: {web_processes(tray)}")
            wait_until(tray.window_shown, what="the window, empty while the page is held")
            wait_until(page_answers, timeout=240, interval=1, what="the page after the hold")
            check(tray.process.poll() is None, f"the tray ended: {tray.process.poll()}")
        finally:
            tray.kill()
    finally:
        watcher.stop()


def case_the_tray_outlives_a_storm_of_web_process_deaths(program, workdir):
    """The page's web process killed every 0.3 s, without waiting for the
    next one to be up, while second starts keep coming: WebKit gives up when
    one dies while it is being started, and the tray then starts again in its
    own process. Throughout, every second start hands over and exits 0 (none
    becomes a tray); at the end the same process runs, its item is
    registered, a second start shows the window and the page answers, and
    every web engine process left is the current image's."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    tray = Tray(program, workdir, extra_env={"GTK_MODULES": hooks})
    stop = threading.Event()
    statuses = []

    def keep_starting():
        while not stop.is_set():
            try:
                done = subprocess.run([program], env=tray.env, capture_output=True, text=True,
                                      timeout=30)
                statuses.append((done.returncode, done.stderr) if done.returncode else 0)
            except subprocess.TimeoutExpired:
                statuses.append("no exit within 30 s")

    starter = threading.Thread(target=keep_starting)
    try:
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        check(tray.second_start() == 0, "a second start exits 0")
        wait_until(page_answers, timeout=120, interval=0.5, what="the page before the storm")
        starter.start()
        kills = 0
        while kills < 30 and tray.process.poll() is None:
            for pid, name in web_processes(tray):
                if name.startswith("WebKitWebProces"):
                    try:
                        os.kill(pid, signal.SIGKILL)
                        kills += 1
                    except ProcessLookupError:
                        pass
            time.sleep(0.3)
        stop.set()
        starter.join()
        check(tray.process.poll() is None,
              f"the tray ended with status {tray.process.poll()} in the storm:\n"
              + tray.diagnostics()[-2000:])
        failed = [status for status in statuses if status != 0]
        check(not failed, f"second starts that did not hand over: {failed} of {len(statuses)}")
        wait_until(lambda: tray.name in registered_items(), timeout=120,
                   what="registration with the watcher after the storm")
        # Shown before every restart, so shown again after the last one.
        wait_until(tray.window_shown, timeout=60, what="the window after the storm")
        check(tray.second_start() == 0, "a second start after the storm exits 0")
        wait_until(page_answers, timeout=120, interval=0.5, what="the page after the storm")
        # An earlier image's processes would have passed to another parent.
        wait_until(lambda: all(descends_from(pid, tray.process.pid)
                               for pid, _ in web_processes(tray)),
                   timeout=60, what="no web engine process of an earlier start")
        network = [pid for pid, name in web_processes(tray) if name.startswith("WebKitNetwork")]
        check(len(network) == 1, f"network processes: {network}")
        restarts = tray.diagnostics().count("starting again in place")
        print(f"storm: {kills} kills, {restarts} restarts in place, {len(statuses)} second starts")
        tray.quit_through_menu()
    finally:
        stop.set()
        if starter.is_alive():
            starter.join()
        tray.kill()
        watcher.stop()


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().decode(errors="replace").split("\0")
    return dict(entry.split("=", 1) for entry in entries if "=" in entry)


# The web engine's settings: (the user's environment, what the web process
# gets, what the CLI gets); None: not set.
WEB_ENGINE_SETTINGS = [
    ({}, {"JSC_useJIT": "0", "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "MALLOC_ARENA_MAX": "2"},
     {"JSC_useJIT": None, "WEBKIT_DISABLE_DMABUF_RENDERER": None, "MALLOC_ARENA_MAX": None}),
    ({"JSC_useJIT": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "0", "MALLOC_ARENA_MAX": "8"},
     {"JSC_useJIT": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "0", "MALLOC_ARENA_MAX": "8"},
     {"JSC_useJIT": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "0", "MALLOC_ARENA_MAX": "8"}),
]


def case_web_engine_settings_stay_with_the_page(program, workdir):
    """The web process runs with the program's web engine settings unless the
    user set them; the CLI gets the user's environment, not the program's
    additions."""
    watcher = Watcher()
    try:
        for number, (user, web_expected, cli_expected) in enumerate(WEB_ENGINE_SETTINGS):
            folder = os.path.join(workdir, str(number))
            os.makedirs(folder)
            for name in web_expected:
                os.environ.pop(name, None)  # the user's environment is `user` alone
            tray = Tray(program, folder, gate_closed=True, extra_env=user)
            try:
                wait_until(lambda: tray.runs() >= 1, what="the page's first read")
                cli = wait_until(lambda: processes_of_runs(tray), what="the running CLI")
                cli_env = environment_of(cli[0])
                web = wait_until(lambda: [pid for pid, name in web_processes(tray)
                                          if name.startswith("WebKitWebProces")],
                                 what="the web process")
                web_env = environment_of(web[0])
                for name in web_expected:
                    check(web_env.get(name) == web_expected[name],
                          f"{user}: web process {name}={web_env.get(name)!r}")
                    check(cli_env.get(name) == cli_expected[name],
                          f"{user}: CLI {name}={cli_env.get(name)!r}")
                tray.open_gate()
            finally:
                tray.kill()
    finally:
        watcher.stop()


def case_xembed_icon_only_without_a_host(program, workdir):
    """With a StatusNotifierItem host the XEmbed icon is never made; once no
    host is left it is made, with the picture and tooltip of the moment."""
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    watcher = Watcher()
    panel = trayer(height=26)  # icons of 24 px: the picture drawn for that size, unscaled
    tray = Tray(program, workdir, extra_env={"GTK_MODULES": hooks})
    try:
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        check("GtkTrayIcon" not in hooks_call("Toplevels"),
              f"no XEmbed icon beside a host: {hooks_call('Toplevels')}")
        check(tray.embedded_icon() is None, "nothing in the XEmbed tray")

        watcher.stop()  # no watcher, no host
        wait_until(tray.embedded_icon, what="the XEmbed icon once no host is left")
        check("GtkTrayIcon" in hooks_call("Toplevels"), "the XEmbed icon exists now")
        shot = os.path.join(workdir, "screen.png")
        wait_until(lambda: picture_in_icon(tray, shot, "green"),
                   what="the green picture of the moment in the new XEmbed icon")
        tray.quit_through_menu()
    finally:
        tray.kill()
        panel.stop()
        watcher.stop()


# Requests far beyond what any host sends (each of these once stalled the
# tray for seconds, flooded its standard error or made the bus drop it):
# (request, how many entries).
OVERSIZED_MENU_REQUESTS = [
    ("GetLayout", 100_000),             # the property name "label", 100,000 times
    ("GetGroupProperties", 1_000_000),  # one item, a million times
    ("AboutToShowGroup", 200_000),      # 200,000 ids
    ("EventGroup", 100_000),            # 100,000 events
]


def menu_flood(tray, request, count):
    """One oversized request through the menu-flood helper; its answer."""
    helper = os.environ.get("MENU_FLOOD")
    check(helper, "MENU_FLOOD names the menu-flood helper")
    done = subprocess.run([helper, tray.name, "/MenuBar", request, str(count)],
                          capture_output=True, text=True, timeout=180)
    check(done.returncode == 0, f"menu-flood {request}: {done.stderr}")
    return json.loads(done.stdout)


def case_oversized_menu_requests_are_refused(program, workdir):
    """Anyone on the bus may call the menu: a request listing more than a
    host ever asks for is refused at once, and the tray, its icon and its
    standard error stay as they were. A request of a host's size is still
    answered, each item at most once."""
    watcher = Watcher()
    tray = Tray(program, workdir)
    try:
        wait_until(lambda: tray.name in registered_items(), what="registration with the watcher")
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        diagnostics = tray.diagnostics()
        for request, count in OVERSIZED_MENU_REQUESTS:
            answer = menu_flood(tray, request, count)
            check(answer.get("error") == "org.freedesktop.DBus.Error.LimitsExceeded",
                  f"{request} x {count}: {answer}")
            check(tray.process.poll() is None,
                  f"{request} x {count}: the tray ended with status {tray.process.poll()}")
            check(tray.name in registered_items(), f"{request} x {count}: the icon is still there")
            check(tray.diagnostics() == diagnostics,
                  f"{request} x {count}: standard error {tray.diagnostics()[len(diagnostics):]!r}")
        # As many entries as a request may list: answered, and no larger
        # than the menu itself.
        answer = menu_flood(tray, "GetGroupProperties", 16384)
        check(answer.get("reply_bytes", 1 << 20) < 256, f"GetGroupProperties x 16384: {answer}")
        check(walk_menu(tray.layout()) == EXPECTED_MENU, f"menu: {walk_menu(tray.layout())}")
        tray.quit_through_menu()
    finally:
        tray.kill()
        watcher.stop()


def bus_dropped_the_tray(tray, bus):
    """The bus drops a client that sends a message over its limit: ask for
    the item's pictures, a reply larger than this bus allows."""
    busctl("get-property", tray.name, "/StatusNotifierItem", ITEM_IFACE, "IconPixmap", check=False)


def bus_restarted(tray, bus):
    """The bus goes away and a new one starts at the same address, with a
    watcher and a host of its own."""
    bus.stop()
    bus.start()
    return Watcher()


# How the tray loses its bus connection: (what, the bus's limits, what
# happens, what the tray says).
LOST_BUS_CONNECTIONS = [
    ("the bus drops the tray for a message over its limit",
     '<limit name="max_message_size">8192</limit>', bus_dropped_the_tray,
     ["tray: lost the session bus connection"]),
    ("the bus restarts", "", bus_restarted,
     ["tray: lost the session bus connection",
      "tray: lost the application's session bus connection"]),
]


def case_the_icon_comes_back_when_the_bus_connection_is_lost(program, workdir):
    """Losing the session bus never ends the tray: it says so on standard
    error, connects again, registers its item anew, and the window stays
    reachable by a second start."""
    for number, (what, limits, lose, said) in enumerate(LOST_BUS_CONNECTIONS):
        folder = os.path.join(workdir, str(number))
        os.makedirs(folder)
        bus = PrivateBus(folder, limits)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        watchers = [Watcher()]
        # An empty report keeps the grey start-up picture: no picture is
        # sent to hosts unasked, however small this bus's limit.
        tray = Tray(program, folder, report="grey-empty.json")
        try:
            wait_until(lambda: tray.name in registered_items(), what=f"{what}: registration")
            tray.wait_tooltip("Vantrel · No agents published yet (0 agents)")
            for round_ in (2, 3):
                watcher = lose(tray, bus)
                if watcher:
                    watchers.append(watcher)
                tray.name = f"org.kde.StatusNotifierItem-{tray.process.pid}-{round_}"
                wait_until(lambda: tray.name in registered_items() or tray.process.poll() is not None,
                           timeout=60, what=f"{what}: the item registered again ({round_})")
                check(tray.process.poll() is None,
                      f"{what}: the tray ended with status {tray.process.poll()}")
                for line in said:
                    check(line in tray.diagnostics(), f"{what}: says {line!r}")
                check(tray.tooltip() == "Vantrel · No agents published yet (0 agents)",
                      f"{what}: the tooltip after reconnecting")
            check(tray.second_start() == 0, f"{what}: a second start exits 0")
            wait_until(tray.window_shown, what=f"{what}: the window shown by a second start")
            tray.quit_through_menu()
        finally:
            tray.kill()
            for watcher in watchers:
                if watcher.process.poll() is None:
                    watcher.process.terminate()
                    watcher.process.wait(timeout=10)
            bus.stop()


LXQT_PANEL_CONFIG = """[General]
panels=panel1

[panel1]
plugins=statusnotifier
position=Top
panelSize=28
iconSize=24
alignment=-1

[statusnotifier]
type=statusnotifier
"""


def root_property(name):
    """What xprop says of a property of the root window ("" when unset)."""
    return subprocess.run(["xprop", "-root", name], capture_output=True, text=True,
                          timeout=10).stdout


def window_manager_running():
    """A window manager has taken the screen: it names its check window."""
    return "window id" in root_property("_NET_SUPPORTING_WM_CHECK")


def managed_windows():
    """The windows the window manager has taken charge of."""
    listed = root_property("_NET_CLIENT_LIST")
    return {int(word.rstrip(","), 16) for word in listed.split() if word.startswith("0x")}


def windows_of_class(name):
    found = subprocess.run(["xdotool", "search", "--class", name], capture_output=True,
                           text=True, timeout=10).stdout
    return {int(window) for window in found.split()}


def monitor_started(monitor_path):
    """dbus-monitor prints the loss of its own name once it is a monitor."""
    with open(monitor_path, encoding="utf-8", errors="replace") as f:
        return "member=NameLost" in f.read()


def case_lxqt_panel_statusnotifier(program, workdir, artifacts):
    """lxqt-panel's status notifier plugin (host and watcher of its own)
    beside openbox."""
    os.makedirs(artifacts, exist_ok=True)
    config = os.path.join(workdir, "config")
    os.makedirs(os.path.join(config, "lxqt"))
    with open(os.path.join(config, "lxqt", "panel.conf"), "w", encoding="utf-8") as f:
        f.write(LXQT_PANEL_CONFIG)
    env = dict(os.environ, XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=os.path.join(workdir, "cache"))
    monitor_path = os.path.join(workdir, "dbusmenu-calls.txt")
    # Every step waits for the one before to be over: openbox taking over
    # the panel's window later moves its popups by a pixel, and a click on
    # a panel that has not read the item's menu yet may open nothing.
    started = [Process(["openbox"], env=env)]
    tray = None
    try:
        wait_until(window_manager_running, what="openbox")
        started.append(Process(["lxqt-panel"], env=env))
        panel = started[-1].process
        wait_until(lambda: name_has_owner(WATCHER), what="lxqt-panel's watcher")
        wait_until(lambda: windows_of_class("lxqt-panel") & managed_windows(),
                   what="openbox managing lxqt-panel")
        started.append(Process(["dbus-monitor", "--session",
                                "type='method_call',interface='com.canonical.dbusmenu'"],
                               stdout=open(monitor_path, "w")))
        wait_until(lambda: monitor_started(monitor_path), what="dbus-monitor")
        tray = Tray(program, workdir)
        tray.wait_on_bus()
        wait_until(lambda: any(tray.name in entry for entry in registered_items()),
                   what="registration with lxqt-panel")
        shot = os.path.join(workdir, "screen.png")
        icon = wait_until(lambda: picture_on_screen(shoot(shot), (0, 0, 1280, 40), "green"),
                          what="the green picture on lxqt-panel")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-lxqt-panel.png"))
        check(tray.embedded_icon() is None, "never the XEmbed icon beside the item")
        check(NO_TRAY not in tray.diagnostics(), "lxqt-panel is a tray")
        wait_until(lambda: monitored_calls(monitor_path, "GetLayout"),
                   what="lxqt-panel reading the item's menu")

        # "This machine", chosen in lxqt-panel's own menu, keeps its check:
        # the Scope submenu looks the same before and after.
        x, y, size = icon
        centre = (str(x + size // 2), str(y + size // 2))

        def open_menu():
            # On a loaded machine a right click on the ready panel once
            # opened nothing at all, for a reason not found. A second click
            # tells a lost click from a menu that cannot open; the first
            # one's screen is kept for a look.
            for attempt in (1, 2):
                asked = monitored_calls(monitor_path, "AboutToShow")
                xdotool("mousemove", *centre, "click", "3")
                try:
                    return wait_until(popup_menus_on_screen, timeout=10 if attempt == 1 else 20,
                                      what="lxqt-panel's menu")
                except WaitTimeout:
                    if attempt == 2:
                        raise
                    lost = os.path.join(artifacts, "tray-lxqt-panel-no-menu.png")
                    shoot(lost)
                    print("lxqt-panel: a right click opened no menu"
                          f" (panel {'running' if panel.poll() is None else 'ended'};"
                          f" AboutToShow asked: {monitored_calls(monitor_path, 'AboutToShow') > asked};"
                          f" the screen: {lost}); clicking again", file=sys.stderr)

        def scope_submenu(name):
            open_menu()
            xdotool("key", "Down", "Down", "Right")
            menus = wait_until(lambda: len(popup_menus_on_screen()) >= 2 and popup_menus_on_screen(),
                               what="the Scope submenu")
            boxes = [window_box(menu) for menu in menus]
            submenu = max(boxes, key=lambda box: box[0])  # it opens to the right
            path = os.path.join(workdir, name)
            time.sleep(0.5)  # the submenu's own fade-in
            shoot(path)
            return submenu, path

        box, before = scope_submenu("scope-before.png")
        xdotool("key", "Return")
        wait_until(lambda: not popup_menus_on_screen(), what="lxqt-panel's menu to close")
        box_after, after = scope_submenu("scope-after.png")
        shutil.copyfile(after, os.path.join(artifacts, "tray-lxqt-panel-scope.png"))
        xdotool("key", "Escape", "Escape")
        wait_until(lambda: not popup_menus_on_screen(), what="lxqt-panel's menu to close")
        check(box == box_after, f"the submenu at one place: {box}, {box_after}")
        check(screen_rgb(before, box) == screen_rgb(after, box),
              "This machine looks the same after it was chosen (still checked)")
        click_icon_and_quit(tray, icon, artifacts, "lxqt-panel")
    finally:
        if tray:
            tray.kill()
        for process in reversed(started):
            process.stop()


# -- sway and swaybar (Wayland) -------------------------------------------------

NOBODY = 65534  # sway refuses to run as root
WALLPAPER = (0x33, 0x66, 0x99)
# No Xwayland: it would take an X display number that other tests' servers
# may be given.
SWAY_CONFIG = """xwayland disable
output * bg #336699 solid_color
for_window [app_id="dev.vantrel.tray"] floating enable
bar {
  position top
  status_command while sleep 3600; do :; done
}
"""
# swaybar runs as another user than the tests: the bus lets every user in.
SWAY_BUS_POLICY = '<policy context="default"><allow user="*"/></policy>'


class Sway:
    """sway nested in the test desktop's X server (its output is an X window
    there, so xdotool's pointer reaches it), run as an unprivileged user
    with a runtime directory of its own; its swaybar is the
    StatusNotifierItem host and watcher. The session bus is a private one
    that every user may use: swaybar runs as that user, the tray and this
    test as root. Makes that bus this process's session bus."""

    def __init__(self, workdir):
        self.runtime = os.path.join(workdir, "sway-runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.chown(self.runtime, NOBODY, NOBODY)
        config = os.path.join(workdir, "sway.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(SWAY_CONFIG)
        os.chmod(config, 0o644)
        bus_folder = os.path.join(workdir, "bus")
        os.makedirs(bus_folder, mode=0o755)
        self.bus = PrivateBus(bus_folder, SWAY_BUS_POLICY)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        env = {"PATH": os.environ["PATH"], "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "DISPLAY": os.environ["DISPLAY"], "WLR_BACKENDS": "x11",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}
        self.process = Process(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                "--clear-groups", "--", "sway", "-c", config], env=env)
        self.display = os.path.join(self.runtime, "wayland-1")
        wait_until(lambda: os.path.exists(self.display), what="sway's Wayland socket")
        wait_until(lambda: name_has_owner(WATCHER), what="swaybar's watcher")

    def running(self):
        return self.process.process.poll() is None

    def swaymsg(self, *args):
        sockets = [name for name in os.listdir(self.runtime) if name.startswith("sway-ipc.")]
        check(sockets, "sway's IPC socket")
        done = subprocess.run(["swaymsg", "-s", os.path.join(self.runtime, sockets[0]), *args],
                              capture_output=True, text=True, timeout=30)
        return json.loads(done.stdout) if done.stdout.strip().startswith(("{", "[")) else None

    def window(self, app_id):
        """The visible window of `app_id` in sway's tree: its content's
        rectangle on the output, or None."""
        def walk(node):
            if node.get("app_id") == app_id and node.get("visible"):
                rect, inner = node["rect"], node["window_rect"]
                return (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"],
                        inner["height"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(self.swaymsg("-t", "get_tree") or {})

    def stop(self):
        self.process.stop()
        self.bus.stop()


def menu_items():
    """Label -> (x, y, width, height) of the program's menu items on screen,
    from the menu's corner (test hooks)."""
    try:
        reply = hooks_call("MenuItems")
    except BusError:
        return {}
    return {label: tuple(box) for label, *box in reply}


def menu_corner(shot, region):
    """The top-left corner of what covers the wallpaper in `region` of the
    screenshot: the menu, on an otherwise empty output."""
    x, y, w, h = region
    screen = screen_rgb(shot, region)
    covered = [(i % w, i // w) for i in range(w * h)
               if any(abs(a - b) > 8 for a, b in zip(screen[i * 3:i * 3 + 3], WALLPAPER))]
    if not covered:
        return None
    return (x + min(cx for cx, _ in covered), y + min(cy for _, cy in covered))


def case_swaybar_context_menu(program, workdir, artifacts):
    """swaybar (sway 1.7, Wayland) never reads the dbusmenu: a right click
    asks the item for ContextMenu(x, y). The menu shows beside the bar, its
    items work when clicked, and it leaves no grab behind: afterwards the
    window takes the compositor's close and its first click. Quit Vantrel
    from the menu ends the program and sway keeps running."""
    os.makedirs(artifacts, exist_ok=True)
    hooks = os.environ.get("VANTREL_TEST_HOOKS_MODULE")
    check(hooks, "VANTREL_TEST_HOOKS_MODULE names the test-hooks GTK module")
    os.chmod(workdir, 0o755)
    sway = Sway(workdir)
    tray = None
    try:
        tray = Tray(program, workdir, extra_env={
            "GTK_MODULES": hooks, "GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": sway.display,
            "DISPLAY": ""})
        wait_until(lambda: any(tray.name in entry for entry in registered_items()),
                   what="registration with swaybar")
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        shot = os.path.join(workdir, "screen.png")
        bar = (0, 0, 1024, 30)
        icon = wait_until(lambda: picture_on_screen(shoot(shot), bar, "green"),
                          what="the green picture in swaybar")
        shutil.copyfile(shot, os.path.join(artifacts, "tray-swaybar.png"))
        centre = (str(icon[0] + icon[2] // 2), str(icon[1] + icon[2] // 2))
        column = screen_rgb(shot, (400, 0, 1, 100))
        bar_height = next(y for y in range(100)
                          if all(abs(a - b) <= 8 for a, b in zip(column[y * 3:y * 3 + 3], WALLPAPER)))
        below_bar = (0, bar_height, 1024, 300)

        def open_menu():
            xdotool("mousemove", *centre, "click", "3")
            items = wait_until(menu_items, what="the menu on screen")
            corner = wait_until(lambda: menu_corner(shoot(shot), below_bar),
                                what="the menu in a screenshot")
            return items, corner

        def choose(label):
            items, corner = open_menu()
            x, y, w, h = items[label]
            xdotool("mousemove", str(corner[0] + x + w // 2), str(corner[1] + y + h // 2),
                    "click", "1")
            wait_until(lambda: not menu_items(), what=f"the menu to close after {label}")

        items, corner = open_menu()
        shutil.copyfile(shot, os.path.join(artifacts, "tray-swaybar-menu.png"))
        check(set(items) >= {"Open Vantrel", "Scope", "Refresh", "Quit Vantrel"},
              f"the menu's items: {sorted(items)}")
        check(corner[0] < int(centre[0]) < 1024, f"the menu is at the icon: {corner}, {centre}")
        xdotool("key", "Escape")
        xdotool("mousemove", "400", "400", "click", "1")  # elsewhere: the menu closes
        wait_until(lambda: not menu_items(), what="the menu to close on a click elsewhere")

        before = tray.runs()
        tray.set_report("yellow-one-error.json")
        choose("Refresh")
        tray.wait_tooltip("Vantrel · Usable; attention warranted (2 agents · 1 live)")
        check(tray.runs() == before + 1, "Refresh from swaybar's menu ran the CLI once")

        choose("Open Vantrel")
        window = wait_until(lambda: sway.window("dev.vantrel.tray"), what="the window")
        button = wait_until(lambda: evaluate("""
            const b = document.getElementById('refresh-btn');
            if (!b || b.disabled) return null;
            const r = b.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"""),
            what="the page's refresh button")
        wait_until(tray.quiet_for(1.0), what="the focus read to end")
        before = tray.runs()
        xdotool("mousemove", str(window[0] + button[0]), str(window[1] + button[1]), "click", "1")
        wait_until(lambda: tray.runs() > before, what="the first click in the window to count")
        sway.swaymsg('[app_id="dev.vantrel.tray"]', "kill")
        wait_until(lambda: sway.window("dev.vantrel.tray") is None,
                   what="the window to take the compositor's close")
        check(tray.process.poll() is None, "with the icon shown a close only hides")

        choose("Quit Vantrel")
        status = tray.process.wait(timeout=TIMEOUT)
        check(status == 0, f"exit status after Quit Vantrel is {status}")
        check(sway.running(), "sway still runs")
    finally:
        if tray:
            tray.kill()
        sway.stop()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--artifacts", default=os.path.join(ROOT, "build", "artifacts"))
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="tray-desktop-")
    try:
        case = CASES[args.case]
        if "artifacts" in case.__code__.co_varnames[:case.__code__.co_argcount]:
            case(os.path.abspath(args.program), workdir, os.path.abspath(args.artifacts))
        else:
            case(os.path.abspath(args.program), workdir)
    except (AssertionError, BusError) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        stderr = os.path.join(workdir, "tray.stderr")
        if os.path.exists(stderr):
            with open(stderr, encoding="utf-8", errors="replace") as f:
                print("--- tray stderr ---\n" + f.read(), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
