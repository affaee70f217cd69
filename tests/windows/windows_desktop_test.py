#!/usr/bin/env python3
"""The Windows program under wine on a real desktop.

A private Xvfb display with a window manager (openbox: without one wine
takes 2 s for every hide) and an XEmbed tray host (trayer); wine's prefix
and server come from the caller (./dev's Windows stage). One GUI process (the
probe's `hold`) stays alive across the stage, so wine's desktop process does
not start cold for every program.

The tray is the Windows test build: the program itself with a scripted
stand-in for its web view (it fetches through the real content responder
and sends page messages through the real page bridge) and a recording test
observer (the tooltip given to the icon, the open menu's item rectangles).
Real xdotool clicks drive the icon and the menu; the probe reads and drives
the windows through Win32. The program with the real WebView2 host runs too:
under wine there is no WebView2 runtime, so it takes the missing-runtime
path. Only processes started here are ever stopped, by pid.

    windows_desktop_test.py --scripted EXE --program EXE --probe EXE
        --fixture EXE --fixtures DIR --content DIR
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
ROSE = (0xC1, 0x7C, 0x74)  # the status pictures' bars
GREY = "Vantrel · No agents published yet (0 agents)"
YELLOW = "Vantrel · Usable; attention warranted (2 agents · 1 live)"


def wait_until(predicate, timeout=60.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {value!r})")
        time.sleep(interval)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Desktop:
    """Xvfb, openbox, trayer and the process that keeps wine's desktop warm."""

    def __init__(self):
        self.processes = []
        self.env = dict(os.environ)
        if self.env.get("DISPLAY"):
            # The Windows stage's own display (./dev test_windows): wine's
            # desktop process, which hosts the notification area, already
            # runs there, so the tray host has to join it on that display.
            self.width = self.screen_width()
        else:
            self.start_display()
        self.trayer = None
        self.start_trayer()

    def screen_width(self):
        geometry = self.run(["xwininfo", "-root"]).stdout
        return int(re.search(r"Width: (\d+)", geometry).group(1))

    def start_display(self):
        # wine sees the display at 1024 x 768 in a prefix made without one,
        # whatever the X screen's size: the two agree, so pointer positions
        # mean the same.
        self.width = 1024
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-noreset",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.start(["openbox"])
        wait_until(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).returncode == 0
                   and "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                   what="openbox")
        self.keeper = self.start(["wine", ARGS.probe, "hold"])
        # The tray host comes after wine's desktop process is up: an icon
        # host that appears while it starts is not always taken.
        wait_until(lambda: "explorer.exe" in self.run(["xwininfo", "-root", "-tree"]).stdout,
                   timeout=120, what="wine's desktop process")
        time.sleep(2)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env), stdin=subprocess.DEVNULL,
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=120, **kwargs):
        return subprocess.run(args, env=kwargs.pop("env", self.env), capture_output=True, text=True,
                              timeout=timeout, **kwargs)

    def start_trayer(self):
        if self.trayer:
            self.stop(self.trayer)
        # A panel of a fixed width: one that grows to fit a docked icon races
        # wine, which reads the panel's size once, when the icon is docked,
        # and never again. When it reads it before the panel has grown, it
        # clips the icon window to the old, narrow panel: the icon is never
        # drawn and takes no clicks.
        self.trayer = self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                  "pixel", "--width", "48", "--height", "32", "--SetDockType",
                                  "true"])
        wait_until(lambda: '"panel"' in self.run(["xwininfo", "-root", "-tree"]).stdout,
                   what="trayer's panel")

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                # wine's processes do not always end on SIGTERM
                process.kill()
                process.wait()

    def close(self):
        for process in reversed(self.processes):
            self.stop(process)

    def probe(self, *args):
        result = self.run(["wine", ARGS.probe, *args])
        line = result.stdout.strip().splitlines()
        return json.loads(line[-1]) if line else {"status": result.returncode}

    def screenshot_region(self, x, y, width, height):
        """The pixels of a region of the screen as rows of (r, g, b)."""
        # 8 bits a sample: ImageMagick's own depth (16 here) is the default.
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=60).stdout
        # P6 <w> <h> <max>\n<bytes>
        fields, rest = [], data
        while len(fields) < 4:
            rest = rest.lstrip()
            end = min(i for i in (rest.find(b" "), rest.find(b"\n")) if i >= 0)
            fields.append(rest[:end])
            rest = rest[end:]
        rest = rest[1:]
        if fields[0] != b"P6" or fields[3] != b"255":
            raise AssertionError(f"not an 8-bit PPM screenshot: {fields!r}")
        w = int(fields[1])
        return [[tuple(rest[((y + r) * w + x + c) * 3:((y + r) * w + x + c) * 3 + 3])
                 for c in range(width)] for r in range(height)]

    def icon_centre(self):
        """Where the status picture shows in the panel (the rose bars), or None."""
        left, top = self.width - 200, 0
        rows = self.screenshot_region(left, top, 200, 40)
        hits = [(c, r) for r, row in enumerate(rows) for c, px in enumerate(row)
                if all(abs(a - b) <= 24 for a, b in zip(px, ROSE))]
        if len(hits) < 6:
            return None
        xs = [c for c, _ in hits]
        ys = [r for _, r in hits]
        return left + (min(xs) + max(xs)) // 2, top + (min(ys) + max(ys)) // 2

    def click(self, x, y, button=1):
        self.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.3)
        self.run(["xdotool", "click", str(button)])


class Tray:
    """The test build running on the desktop, with its record and script."""

    def __init__(self, desktop, workdir, report):
        self.desktop = desktop
        self.dir = workdir
        self.report = os.path.join(workdir, "report.json")
        shutil.copy(report, self.report)
        self.home = os.path.join(workdir, "home")
        self.record_file = os.path.join(workdir, "record.jsonl")
        self.commands = os.path.join(workdir, "commands.txt")
        open(self.commands, "w").close()
        self.env = dict(desktop.env)
        self.env.update({
            "VANTREL_TEST_DIR": windows_path(workdir),
            "VANTREL_HOME": windows_path(self.home),
            "VANTREL_CLI": windows_path(ARGS.fixture),
            "FIXTURE_REPORT": windows_path(self.report),
        })
        self.stderr = open(os.path.join(workdir, "stderr.txt"), "wb")
        self.process = desktop.start(["wine", ARGS.scripted], env=self.env, stderr=self.stderr)

    def records(self):
        """The complete lines so far: a long line may be caught while the
        program is still writing it (its C runtime writes in pieces)."""
        try:
            with open(self.record_file, "rb") as f:
                lines = f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []
        return [json.loads(line.decode("utf-8")) for line in lines if line.strip()]

    def wait_record(self, predicate, after=0, timeout=60, what="a record"):
        return wait_until(lambda: next((r for r in self.records()[after:] if predicate(r)), None),
                          timeout=timeout, what=what)

    def tooltips(self):
        return [r["tooltip"] for r in self.records() if "tooltip" in r]

    def send(self, line):
        with open(self.commands, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def touch_presence(self, name):
        with open(os.path.join(self.home, "presence", name), "w") as f:
            f.write("{}")

    def set_report(self, fixture):
        shutil.copy(os.path.join(ARGS.fixtures, fixture), self.report + ".new")
        os.replace(self.report + ".new", self.report)


class WindowsDesktopTest(unittest.TestCase):
    """One tray for the whole class: cases run in order (their names)."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.workdir = tempfile.mkdtemp(prefix="vantrel-windows-")
        try:
            cls.tray = Tray(cls.desktop, cls.workdir, os.path.join(ARGS.fixtures, "grey-empty.json"))
            # The presence watcher's first refresh reaches the tooltip.
            cls.tray.wait_record(lambda r: r.get("tooltip") == GREY, timeout=120,
                                 what="the first refresh's tooltip")
            cls.icon = wait_until(cls.desktop.icon_centre, timeout=60, what="the docked icon")
        except BaseException:
            cls.tearDownClass()  # unittest does not when setUpClass fails
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "tray", None) and cls.tray.process.poll() is None:
            cls.desktop.probe("quit")
            try:
                cls.tray.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cls.desktop.stop(cls.tray.process)
        cls.desktop.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def window(self):
        return self.desktop.probe("window")

    def hide(self):
        self.desktop.probe("close")
        wait_until(lambda: not self.window()["visible"], what="the window hidden")

    def open_menu(self):
        before = len(self.tray.records())
        self.desktop.click(*self.icon, button=3)
        return self.tray.wait_record(lambda r: "menu" in r, after=before, what="the open menu")

    def choose(self, menu, text):
        item = next(i for i in menu["menu"] if i["text"] == text)
        left, top, right, bottom = item["rect"]
        window = menu["window"]
        if not (window[0] <= left and right <= window[2] and window[1] <= top and bottom <= window[3]):
            # wine reports them from the owner's origin; the menu is elsewhere.
            owner = menu["owner"]
            left, right = left - owner[0] + window[0], right - owner[0] + window[0]
            top, bottom = top - owner[1] + window[1], bottom - owner[1] + window[1]
        self.desktop.click((left + right) // 2, (top + bottom) // 2)

    def test_01_icon_shows_the_start_up_state(self):
        self.assertEqual(self.tray.tooltips()[:2], ["Vantrel · reading memory…", GREY])
        self.assertFalse(self.window()["visible"])

    def test_02_second_start_hands_over_and_shows_the_window(self):
        second = self.desktop.run(["wine", ARGS.scripted, "--extra", "arguments"], env=self.tray.env,
                                  timeout=120)
        self.assertEqual(second.returncode, 0, second.stderr)
        state = self.window()
        self.assertTrue(state["visible"])
        self.assertTrue(state["active"])
        self.assertIsNone(self.tray.process.poll())
        self.hide()

    def test_03_window_is_centred_at_its_size_and_kept_in_its_limits(self):
        state = self.window()
        self.assertEqual(state["dpi"], 96)
        self.assertEqual(state["client"], [380, 600])
        screen = self.desktop.probe("screen")["screen"]
        left, top, right, bottom = state["rect"]
        self.assertLessEqual(abs((left + right) - screen[0]), 2)
        self.assertGreaterEqual(top, 0)
        small = self.desktop.probe("resize", "100", "100")
        self.assertEqual(small["client"], [340, 460])
        wide = self.desktop.probe("resize", "1000", "700")
        self.assertEqual(wide["client"][0], 520)
        self.desktop.probe("resize", str(right - left), str(bottom - top))

    def test_04_left_click_shows_the_window(self):
        self.assertFalse(self.window()["visible"])
        self.desktop.click(*self.icon)
        wait_until(lambda: self.window()["visible"], what="the window shown by a left click")

    def test_05_close_hides_the_window(self):
        if not self.window()["visible"]:
            self.desktop.run(["wine", ARGS.scripted], env=self.tray.env, timeout=120)
        self.assertTrue(self.window()["visible"])
        self.desktop.probe("close")
        wait_until(lambda: not self.window()["visible"], what="the window hidden by a close")
        self.assertIsNone(self.tray.process.poll())
        self.assertTrue(self.desktop.probe("instance")["exists"])

    def test_06_open_restores_a_minimised_window(self):
        menu = self.open_menu()
        texts = [i["text"] for i in menu["menu"]]
        self.assertEqual(texts, ["Vantrel · reading memory…", "", "Open Vantrel", "Scope", "Refresh",
                                 "", "Quit Vantrel"])
        self.choose(menu, "Open Vantrel")
        wait_until(lambda: self.window()["visible"], what="the window shown by Open")
        self.desktop.probe("minimise")
        wait_until(lambda: self.window()["minimised"], what="the window minimised")
        self.choose(self.open_menu(), "Open Vantrel")
        wait_until(lambda: (lambda s: s["visible"] and not s["minimised"])(self.window()),
                   what="the window restored by Open")
        self.hide()

    def test_07_refresh_from_the_menu_broadcasts(self):
        events = lambda: sum(1 for r in self.tray.records()
                             if r.get("page", {}).get("event") == "agents-refreshed")
        before = events()
        self.choose(self.open_menu(), "Refresh")
        wait_until(lambda: events() > before, what="agents-refreshed after Refresh")

    def test_07b_presence_change_moves_the_tooltip(self):
        before = len(self.tray.tooltips())
        self.tray.set_report("green-three-agents.json")
        self.tray.touch_presence("session-1.json")
        # As the notification area is given it: "&" escaped.
        wait_until(lambda: "Vantrel · Memory present && fresh (3 agents · 2 live)"
                   in self.tray.tooltips()[before:], what="the tooltip after a presence change")

    def test_08_dark_scheme_reaches_the_page(self):
        key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
        before = len(self.tray.records())
        self.desktop.run(["wine", "reg", "add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD",
                          "/d", "0", "/f"])
        # wine's reg sends no WM_SETTINGCHANGE; Windows' settings app does.
        self.desktop.probe("setting-change")
        record = self.tray.wait_record(lambda r: "preferences" in r, after=before,
                                       what="the preferences after the switch")
        self.assertTrue(record["preferences"]["dark"])
        self.desktop.run(["wine", "reg", "add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD",
                          "/d", "1", "/f"])
        before = len(self.tray.records())
        self.desktop.probe("setting-change")
        record = self.tray.wait_record(lambda r: "preferences" in r, after=before,
                                       what="the preferences after switching back")
        self.assertFalse(record["preferences"]["dark"])

    def reply(self, call_id, request, timeout=60):
        # A refused call's reply may carry no id: the request was unreadable.
        before = len(self.tray.records())
        self.tray.send("send " + request.replace("@ID@", str(call_id)))
        record = self.tray.wait_record(
            lambda r: "page" in r and (r["page"].get("id") == call_id or
                                       ("error" in r["page"] and r["page"].get("id") is None)),
            after=before, timeout=timeout, what=f"the reply to {call_id}")
        return record["page"], self.tray.records()[before:]

    def test_09_page_commands_through_the_bridge(self):
        self.tray.set_report("yellow-one-error.json")
        reply, seen = self.reply(101, '{"id":@ID@,"command":"get_agents","args":null}')
        self.assertEqual(reply["result"]["health"], "yellow")
        wait_until(lambda: self.tray.tooltips()[-1] == YELLOW, what="the tray following get_agents")
        self.assertFalse(any(r.get("page", {}).get("event") for r in seen), "get_agents broadcasts nothing")

        self.tray.set_report("grey-empty.json")
        reply, seen = self.reply(102, '{"id":@ID@,"command":"get_agents_federated","args":null}')
        self.assertEqual(reply["result"]["health"], "grey")
        self.assertFalse([r for r in seen if "tooltip" in r], "get_agents_federated leaves the tray")
        self.assertEqual(self.tray.tooltips()[-1], YELLOW)

        cases = [
            (103, '{"id":@ID@,"command":"format_disk","args":null}'),
            (104, '{"id":@ID@,"command":"get_agents","args":' + "[" * 100000 + "]" * 100000 + "}"),
        ]
        for call_id, request in cases:
            reply, _ = self.reply(call_id, request)
            self.assertIn("error", reply, request[:40])
            self.assertNotIn("result", reply)

    def test_10_content_through_the_responder(self):
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".woff2": "font/woff2",
                 ".txt": "text/plain; charset=utf-8"}
        paths = ["index.html", "main.js", "styles.css", "fonts/Geist-variable.woff2",
                 "fonts/GeistMono-variable.woff2", "fonts/OFL.txt"]
        uris = [f"app://localhost/{p}" for p in paths] + [
            "app://localhost/missing.js", "app://localhost/", "app://elsewhere/index.html"]
        before = len(self.tray.records())
        for uri in uris:
            self.tray.send(f"fetch {uri}")
        answers = {}
        wait_until(lambda: len([r for r in self.tray.records()[before:] if "fetch" in r]) == len(uris),
                   what="every fetch answered")
        for r in self.tray.records()[before:]:
            if "fetch" in r:
                answers[r["fetch"]] = r
        for path in paths:
            answer = answers[f"app://localhost/{path}"]
            with open(os.path.join(ARGS.content, path), "rb") as f:
                self.assertEqual(base64.b64decode(answer["body"]), f.read(), path)
            self.assertEqual(answer["status"], 200)
            headers = dict(line.split(": ", 1) for line in answer["headers"].split("\r\n"))
            self.assertEqual(headers["Content-Type"], types[os.path.splitext(path)[1]])
            if path == "index.html":
                self.assertEqual(headers["Content-Security-Policy"],
                                 "default-src 'self'; img-src 'self' asset: data:; "
                                 "style-src 'self' 'unsafe-inline'; script-src 'self'")
            else:
                self.assertNotIn("Content-Security-Policy", headers)
        for uri in uris[len(paths):]:
            self.assertEqual(answers[uri]["status"], 404, uri)
            self.assertEqual(answers[uri]["body"], "", uri)

    def test_11_quit_ends_the_tray_and_takes_the_icon(self):
        self.choose(self.open_menu(), "Quit Vantrel")
        self.assertEqual(self.tray.process.wait(timeout=60), 0)
        self.assertFalse(self.desktop.probe("instance")["exists"])
        wait_until(lambda: self.desktop.icon_centre() is None, what="the icon gone")

    def test_12_without_webview2_the_program_says_so_and_ends(self):
        stderr = open(os.path.join(self.workdir, "program-stderr.txt"), "w+b")
        self.addCleanup(stderr.close)
        program = self.desktop.start(["wine", ARGS.program], env=self.tray.env, stderr=stderr)
        box = wait_until(lambda: (lambda d: d if d.get("exists") else None)(self.desktop.probe("dialog")),
                         timeout=120, what="the message box")
        self.assertIn("Microsoft Edge WebView2 Runtime", box["text"])
        self.assertIn("https://go.microsoft.com/fwlink/p/?LinkId=2124703", box["text"])
        self.assertIsNone(program.poll())
        self.desktop.probe("dialog-ok")
        self.assertEqual(program.wait(timeout=60), 1)
        stderr.seek(0)
        self.assertIn(b"error while running Vantrel tray application: ", stderr.read())
        self.assertFalse(self.desktop.probe("instance")["exists"])
        self.assertFalse(self.window()["exists"])
        self.assertIsNone(self.desktop.icon_centre())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("scripted", "program", "probe", "fixture", "fixtures", "content"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
