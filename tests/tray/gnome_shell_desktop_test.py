#!/usr/bin/env python3
"""The tray icon in GNOME Shell's top bar: the real vantrel-tray under a real
GNOME Shell 43 (Debian 12's, X11, Mesa's software renderer) with its
AppIndicator/KStatusNotifierItem extension, on a private desktop (see
tests/support/with-desktop and tests/support/gnome_shell.py), against the
fixture CLI.

    PYTHONPATH=tests/support:tests/tray VANTREL_FIXTURE_CLI=build/vantrel-fixture \
        tests/support/with-desktop -- \
        gnome_shell_desktop_test.py --program build/vantrel-tray --case NAME

Each case starts its own shell and tray and ends both by pid. A failed check
raises AssertionError; the case's name, the tray's stderr and the end of the
shell's log are printed with it, and the last screenshot is left in the
artifacts folder. KEEP_WORKDIR=1 keeps the case's folder (screenshots, the
shell's log, the bus monitor's record) for a closer look.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gnome_shell import GnomeShell
from tray_desktop_test import (NO_TRAY, TIMEOUT, Process, Tray, check, picture_on_screen,
                               request_close, screen_rgb, shoot, xdotool)
from vantrel_desktop import WATCHER, BusError, distinct_colours, registered_items, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREEN_WIDTH = 1280
TOP_BAR = (SCREEN_WIDTH // 2, 0, SCREEN_WIDTH // 2, 32)  # its right half: the tray icons
GREEN_TOOLTIP = "Vantrel · Memory present & fresh (3 agents · 2 live)"
YELLOW_TOOLTIP = "Vantrel · Usable; attention warranted (2 agents · 1 live)"
RESTARTS = 25
# The program waits this long for a panel that went away to come back
# before it concludes there is no tray (native/shell/linux-tray/tray.cpp).
PANEL_RETURN = 10.0


def icon_in_top_bar(workdir, level="green"):
    """Where the status picture of `level` is drawn in the top bar now:
    (x, y, size), or None."""
    shot = os.path.join(workdir, "screen.png")
    return picture_on_screen(shoot(shot), TOP_BAR, level)


def wait_for_icon(workdir, what, level="green"):
    return wait_until(lambda: icon_in_top_bar(workdir, level), 60, interval=0.2, what=what)


def centre(icon):
    x, y, size = icon
    return str(x + size // 2), str(y + size // 2)


# -- the extension's menu ------------------------------------------------------
# The shell draws the menu itself (no X window of its own): it is found in
# screenshots, in a strip below the icon that the menu covers and nothing
# else does (the shell's notification banner and the program's window stay
# near the middle of the screen).


def menu_region(icon):
    left = icon[0] - 80
    return (left, 32, SCREEN_WIDTH - left, 400)


def changed_rows(before, after, region):
    """The band of rows (top, bottom) of `region` in which two screenshots
    differ, or None."""
    x, y, w, h = region
    a, b = screen_rgb(before, region), screen_rgb(after, region)
    stride = w * 3
    rows = [row for row in range(h) if a[row * stride:(row + 1) * stride] != b[row * stride:(row + 1) * stride]]
    return (y + rows[0], y + rows[-1]) if rows else None


# The highlighted item's ground in the shell's default theme (the menu's
# own is (48, 48, 48)).
HIGHLIGHT = (73, 73, 73)


def highlighted_band(shot, x, region):
    """The rows (top, bottom) of the one highlighted menu item in column `x`
    of the screenshot, within `region`; None unless exactly one run of lit
    rows has an item's height (the separators are thin lines of about the
    same colour)."""
    _, y, _, h = region
    pixels = screen_rgb(shot, (x, y, 1, h))
    runs, start = [], None
    for row in range(h + 1):
        lit = row < h and all(abs(a - b) <= 6
                              for a, b in zip(pixels[row * 3:row * 3 + 3], HIGHLIGHT))
        if lit and start is None:
            start = row
        elif not lit and start is not None:
            runs.append((y + start, y + row - 1))
            start = None
    items = [run for run in runs if 16 <= run[1] - run[0] + 1 <= 60]
    return items[0] if len(items) == 1 else None


def settled_screen(workdir, name, differs_from=None, region=None):
    """A screenshot once two in a row agree (animations have ended), and,
    given `differs_from`, once it differs from that one in `region`."""
    paths = [os.path.join(workdir, f"{name}-{n}.png") for n in range(2)]
    state = {"count": 0, "last": None}

    def settled():
        path = paths[state["count"] % 2]
        state["count"] += 1
        shoot(path)
        last, state["last"] = state["last"], path
        if last is None or changed_rows(last, path, region) is not None:
            return None
        if differs_from and changed_rows(differs_from, path, region) is None:
            return None
        return path
    return wait_until(settled, 30, interval=0.2, what=f"the screen to settle ({name})")


def click_menu_item(workdir, icon, steps, name):
    """Opens the extension's menu with a left click on the icon, moves the
    keyboard highlight `steps` items down (the disabled status line and the
    separators are passed over) and clicks the highlighted item with the
    mouse, where the highlight shows it. Returns the screenshot of the menu
    with the item highlighted."""
    region = menu_region(icon)
    closed = settled_screen(workdir, "menu-closed", region=region)
    shutil.copyfile(closed, os.path.join(workdir, "closed.png"))
    closed = os.path.join(workdir, "closed.png")
    xdotool("mousemove", *centre(icon), "click", "1")
    opened = settled_screen(workdir, "menu-open", closed, region)
    shutil.copyfile(opened, os.path.join(workdir, "opened.png"))
    opened = os.path.join(workdir, "opened.png")
    for _ in range(steps):
        xdotool("key", "Down")
    column = int(centre(icon)[0]) - 60
    lit = os.path.join(workdir, f"menu-{name}.png")
    seen = {"band": None}

    def steady_highlight():
        band = highlighted_band(shoot(lit), column, region)
        steady = band is not None and band == seen["band"]
        seen["band"] = band
        return band if steady else None
    top, bottom = wait_until(steady_highlight, 30, interval=0.2, what=f"the highlight on {name}")
    xdotool("mousemove", str(column), str((top + bottom) // 2), "click", "1")
    wait_until(lambda: changed_rows(closed, shoot(os.path.join(workdir, "after.png")), region)
               is None, 30, interval=0.2, what=f"the menu to close after {name}")
    return lit


# -- registrations, from the bus -------------------------------------------------

class RegistrationLog:
    """A dbus-monitor of the session bus for what makes and unmakes an item's
    registration: the watcher's name coming and going, the tray's
    RegisterStatusNotifierItem calls and the watcher's
    StatusNotifierItemUnregistered signals."""

    def __init__(self, workdir):
        self.path = os.path.join(workdir, "registrations.txt")
        self.monitor = Process(
            ["dbus-monitor", "--session",
             "type='method_call',member='RegisterStatusNotifierItem'",
             "type='signal',member='StatusNotifierItemUnregistered'",
             f"type='signal',member='NameOwnerChanged',arg0='{WATCHER}'"],
            stdout=open(self.path, "w"))

    def events(self, item):
        """("appeared" | "vanished" | "registered" | "dropped") in bus order;
        "registered" and "dropped" only for `item`."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = []
        records, current = [], None
        for line in text.splitlines():
            if line.startswith(("method call", "signal", "method return", "error")):
                current = [line, []]
                records.append(current)
            elif current and line.strip().startswith("string "):
                current[1].append(line.strip()[len("string "):].strip('"'))
        for header, strings in records:
            if "member=NameOwnerChanged" in header and strings[:1] == [WATCHER]:
                found.append("appeared" if len(strings) == 3 and strings[2] else "vanished")
            elif "member=RegisterStatusNotifierItem" in header and item in strings:
                found.append("registered")
            elif "member=StatusNotifierItemUnregistered" in header and item in strings:
                found.append("dropped")
        return found

    def stop(self):
        self.monitor.stop()


def appearances(events):
    """The events split at each appearance of the watcher: one list per
    appearance, of what happened while that watcher was up."""
    rounds = []
    for event in events:
        if event == "appeared":
            rounds.append([])
        elif rounds and event != "vanished":
            rounds[-1].append(event)
        elif event == "vanished":
            rounds.append(None)  # the watcher is gone until it appears again
    return [r for r in rounds if r is not None]


def check_one_registration_per_appearance(events, what):
    """Per appearance of the watcher the tray registers once, and again
    only after the watcher has dropped the item (the extension drops an item
    whose first property reads do not go its way)."""
    for number, happened in enumerate(appearances(events), 1):
        registered = happened.count("registered")
        dropped = happened.count("dropped")
        check(happened[:1] == ["registered"],
              f"{what}, appearance {number}: registered first ({happened})")
        check(registered == 1 + dropped,
              f"{what}, appearance {number}: {registered} registrations, {dropped} drops "
              f"({happened})")
        # Each registration after the first answers a drop that came before it.
        pending = 0
        for event in happened[1:]:
            pending += event == "dropped"
            if event == "registered":
                check(pending > 0, f"{what}, appearance {number}: a registration without a "
                                   f"drop before it ({happened})")
                pending -= 1


# -- cases -------------------------------------------------------------------------


def case_icon_and_menu_in_the_top_bar(program, workdir, artifacts):
    """The item shows in the top bar with the program's picture; the
    extension's menu (a left click) works: Refresh reads again and the
    picture follows, Open Vantrel shows the window, which a close then hides;
    a double click activates the item (the window again); Quit Vantrel ends
    the program with status 0."""
    os.makedirs(artifacts, exist_ok=True)
    log = RegistrationLog(workdir)  # from before the shell's first appearance
    try:
        with GnomeShell(workdir):
            tray = Tray(program, workdir)
            try:
                tray.wait_on_bus()
                wait_until(lambda: tray.name in registered_items(), 60,
                           what="registration with GNOME Shell's watcher")
                tray.wait_tooltip(GREEN_TOOLTIP)
                icon = wait_for_icon(workdir, "the green picture in the top bar")
                shutil.copyfile(os.path.join(workdir, "screen.png"),
                                os.path.join(artifacts, "tray-gnome-shell.png"))
                check(tray.embedded_icon() is None, "never the XEmbed icon beside the item")

                tray.set_report("yellow-one-error.json")
                before = tray.runs()
                shot = click_menu_item(workdir, icon, 3, "Refresh")
                shutil.copyfile(shot, os.path.join(artifacts, "tray-gnome-shell-menu.png"))
                tray.wait_tooltip(YELLOW_TOOLTIP)
                check(tray.runs() == before + 1, "Refresh from the extension's menu ran the CLI once")
                icon = wait_for_icon(workdir, "the yellow picture in the top bar", "yellow")
                check(not tray.window_shown(), "the menu alone shows no window")

                click_menu_item(workdir, icon, 1, "Open Vantrel")
                wait_until(tray.window_shown, what="the window after Open Vantrel")
                request_close(int(tray.main_window_id()))
                wait_until(lambda: not tray.window_shown(), what="the window to hide on close")
                check(tray.process.poll() is None, "with the icon shown a close only hides")

                xdotool("mousemove", *centre(icon), "click", "--repeat", "2", "--delay", "80", "1")
                wait_until(tray.window_shown, what="the window after a double click on the icon")
                request_close(int(tray.main_window_id()))
                wait_until(lambda: not tray.window_shown(), what="the window to hide on close")

                registrations = log.events(tray.name)  # before the drop that quitting brings
                click_menu_item(workdir, icon, 4, "Quit Vantrel")
                try:
                    status = tray.process.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    raise AssertionError("the tray did not end after Quit Vantrel")
                check(status == 0, f"exit status after Quit Vantrel is {status}")
                wait_until(lambda: icon_in_top_bar(workdir, "yellow") is None,
                           what="the icon to leave the top bar")
                check(NO_TRAY not in tray.diagnostics(), "GNOME Shell with its extension is a tray")
                check(registrations.count("appeared") == 1, f"one appearance: {registrations}")
                check_one_registration_per_appearance(registrations, "one shell")
            finally:
                tray.kill()
    finally:
        log.stop()


def case_the_icon_survives_shell_restarts(program, workdir, artifacts):
    """GNOME Shell restarted 25 times under a running tray, alternately by
    its own restart (Alt+F2, r) and by ending it and starting it again: the
    icon comes back in the top bar every time, the program registers once
    per appearance of the shell's watcher (again only when the extension
    dropped the item), never concludes that there is no tray, shows no
    window on its own and keeps running."""
    os.makedirs(artifacts, exist_ok=True)
    log = RegistrationLog(workdir)  # from before the shell's first appearance
    try:
        with GnomeShell(workdir) as shell:
            tray = Tray(program, workdir)
            durations = []
            try:
                wait_until(lambda: tray.name in registered_items(), 60,
                           what="registration with GNOME Shell's watcher")
                tray.wait_tooltip(GREEN_TOOLTIP)
                wait_for_icon(workdir, "the green picture in the top bar")
                for restart in range(1, RESTARTS + 1):
                    how = "its own restart" if restart % 2 else "ended and started"
                    what = f"restart {restart} ({how})"
                    told = tray.diagnostics().count(NO_TRAY)
                    seconds = shell.restart_in_place() if restart % 2 else shell.restart()
                    durations.append(seconds)
                    wait_until(lambda: tray.name in registered_items(), 60,
                               what=f"{what}: registration with the new watcher")
                    wait_for_icon(workdir, f"{what}: the picture back in the top bar")
                    # The extension also takes XEmbed icons into the top bar:
                    # the picture found is the item's once none is embedded.
                    wait_until(lambda: tray.embedded_icon() is None,
                               what=f"{what}: no XEmbed icon beside the item")
                    check(tray.process.poll() is None, f"{what}: the tray runs")
                    check(not tray.window_shown(), f"{what}: no window shown on its own")
                    # Away for longer than the program waits for a panel, it
                    # would rightly say so; nothing here is that slow.
                    if seconds < PANEL_RETURN - 1:
                        check(tray.diagnostics().count(NO_TRAY) == told,
                              f"{what}: never 'no tray': {tray.diagnostics()}")
                shutil.copyfile(os.path.join(workdir, "screen.png"),
                                os.path.join(artifacts, "tray-gnome-shell-restarted.png"))
                time.sleep(1.5)  # late registrations would show now
                events = log.events(tray.name)
                check(events.count("appeared") == RESTARTS + 1,
                      f"{RESTARTS + 1} appearances of the watcher: {events}")
                check_one_registration_per_appearance(events, "restarts")
                drops = events.count("dropped")
                print(f"{RESTARTS} restarts, {drops} drops by the extension, away "
                      f"{min(durations):.1f}..{max(durations):.1f} s")
                tray.quit_through_menu()
            finally:
                tray.kill()
    finally:
        log.stop()


def case_without_the_extension_the_window_opens(program, workdir, artifacts):
    """GNOME Shell without its AppIndicator extension has no tray at all (no
    StatusNotifierItem watcher, no XEmbed tray): the window opens at start,
    with one notice on standard error. Once the user turns the extension on,
    the icon shows in the top bar, and from then on a close only hides the
    window."""
    os.makedirs(artifacts, exist_ok=True)
    with GnomeShell(workdir, extension=False) as shell:
        shell.leave_overview()  # where a user would see the window at once
        tray = Tray(program, workdir)
        try:
            window = wait_until(tray.main_window_id, 60, what="the window shown at start")
            check(NO_TRAY in tray.diagnostics(), f"the no-tray notice: {tray.diagnostics()!r}")
            # The page with its list drawn (the agents' marks bring many
            # colours; the bare frame and header about 70 on this grid).
            wait_until(lambda: distinct_colours(int(window)) > 100, what="the list painted")
            shoot(os.path.join(artifacts, "tray-gnome-shell-without-extension.png"))

            shell.enable_extension()
            wait_until(lambda: tray.name in registered_items(), 60,
                       what="registration once the extension is on")
            wait_for_icon(workdir, "the green picture in the top bar")
            shutil.copyfile(os.path.join(workdir, "screen.png"),
                            os.path.join(artifacts, "tray-gnome-shell-extension-enabled.png"))
            request_close(int(window))
            wait_until(lambda: tray.main_window_id() is None, what="the window to hide")
            check(tray.process.poll() is None, "with the icon shown a close only hides")
            check(tray.diagnostics().count(NO_TRAY) == 1, "the notice comes once")
            tray.quit_through_menu()
        finally:
            tray.kill()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--artifacts", default=os.path.join(ROOT, "build", "artifacts"))
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="gnome-shell-desktop-")
    try:
        CASES[args.case](os.path.abspath(args.program), workdir, os.path.abspath(args.artifacts))
    except (AssertionError, BusError) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        # The last screenshot, for a look at what the top bar showed.
        if os.path.exists(os.path.join(workdir, "screen.png")):
            os.makedirs(args.artifacts, exist_ok=True)
            shutil.copyfile(os.path.join(workdir, "screen.png"),
                            os.path.join(args.artifacts, f"gnome-shell-{args.case}-failed.png"))
        for name, path in (("tray stderr", "tray.stderr"),
                           ("gnome-shell log (end)", "gnome-shell/shell.log")):
            path = os.path.join(workdir, path)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f"--- {name} ---\n" + "".join(f.readlines()[-60:]), file=sys.stderr)
        return 1
    finally:
        if not os.environ.get("KEEP_WORKDIR"):
            shutil.rmtree(workdir, ignore_errors=True)
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
