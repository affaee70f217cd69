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
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from vantrel_desktop import (WATCHER, BusError, busctl, evaluate, name_has_owner,
                             registered_items, wait_until)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE_CLI = os.path.join(ROOT, "tests", "fixture-cli", "vantrel-fixture")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
ITEM_IFACE = "org.kde.StatusNotifierItem"
STARTUP_TEXT = "Vantrel · reading memory…"
TIMEOUT = 20.0

# Status dot colours, read at the dot's centre pixel (24, 24).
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


class Watcher:
    """A headless StatusNotifierWatcher of our own, so a case can restart it."""

    def __init__(self):
        self.process = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(lambda: name_has_owner(WATCHER), what="the watcher's bus name")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        wait_until(lambda: not name_has_owner(WATCHER), what="the watcher's name to go")


class Tray:
    """One vantrel-tray process with its fixture CLI and a private home."""

    def __init__(self, program, workdir, report="green-three-agents.json", gate_closed=False,
                 extra_env=None):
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
        self.stderr_path = os.path.join(workdir, "tray.stderr")
        self.stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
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
        """The level whose colour the picture's status dot has."""
        pixmaps = self.prop("IconPixmap")
        check(len(pixmaps) == 1, f"one pixmap, got {len(pixmaps)}")
        width, height, argb = pixmaps[0]
        check((width, height, len(argb)) == (32, 32, 32 * 32 * 4), "a 32x32 ARGB32 pixmap")
        at = (24 * 32 + 24) * 4
        alpha, rgb = argb[at], tuple(argb[at + 1:at + 4])
        check(alpha == 255, f"the dot is opaque, alpha {alpha}")
        for level, colour in DOT_COLOURS.items():
            if all(abs(a - b) <= 2 for a, b in zip(rgb, colour)):
                return level
        raise AssertionError(f"dot colour {rgb} is no level's")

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

    def diagnostics(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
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
    level, failures included."""
    watcher = Watcher()
    tray = Tray(program, workdir)
    monitor = None
    try:
        tray.wait_on_bus()
        tray.wait_tooltip("Vantrel · Memory present & fresh (3 agents · 2 live)")
        # Hosts learn of changes from the item's signals: one NewIcon, then
        # one NewToolTip, per update.
        monitor_path = os.path.join(workdir, "signals.txt")
        monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", tray.name,
                                    "--object-path", "/StatusNotifierItem"],
                                   stdout=open(monitor_path, "w"), stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # let the monitor's match rule reach the bus
        steps = [
            ("unreadable output", None, "{ not json",
             "Vantrel · Can't read memory (0 agents)", "red"),
            ("one erroneous agent", "yellow-one-error.json", None,
             "Vantrel · Usable; attention warranted (2 agents · 1 live)", "yellow"),
            ("no agents", "grey-empty.json", None,
             "Vantrel · No agents published yet (0 agents)", "grey"),
            ("every agent erroneous", "red-all-errors.json", None,
             "Vantrel · Can't read memory (2 agents)", "red"),
            ("back to fresh", "green-three-agents.json", None,
             "Vantrel · Memory present & fresh (3 agents · 2 live)", "green"),
        ]
        for what, fixture, text, tooltip, level in steps:
            before = tray.runs()
            tray.set_report(fixture, text)
            tray.click("Refresh")
            try:
                tray.wait_tooltip(tooltip)
            except AssertionError as failure:
                raise AssertionError(f"{what}: {failure}")
            check(tray.dot() == level, f"{what}: {level} picture, got {tray.dot()}")
            check(tray.runs() == before + 1, f"{what}: one CLI run, got {tray.runs() - before}")

        def item_signals():
            with open(monitor_path, encoding="utf-8") as f:
                return [name for line in f for name in ("NewIcon", "NewToolTip")
                        if f"org.kde.StatusNotifierItem.{name} " in line]

        wait_until(lambda: len(item_signals()) >= 2 * len(steps), what="the last update's signals")
        check(item_signals() == ["NewIcon", "NewToolTip"] * len(steps),
              f"signals: {item_signals()}")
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
                    busy: button.getAttribute('aria-disabled') === 'true',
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
        icon = wait_until(tray.embedded_icon, what="the icon embedded in the tray")
        _, x, y, width, height = icon
        region = (x, y, width, height)
        check(not registered_items(), "no watcher, so no StatusNotifierItem registration")
        wait_until(lambda: screen_levels(region, shot) == {"green"}, what="the green dot on screen")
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
