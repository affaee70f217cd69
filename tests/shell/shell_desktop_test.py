"""The real program on a private desktop: window, content, bridge, single
instance. Run under tests/support/with-desktop (see CMakeLists.txt)."""
import errno
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from vantrel_desktop import (Tray, busctl, main_windows, request_close, run, screenshot,
                             size_hints, wait_until, window_info, windows_named)

PROGRAM = os.environ["VANTREL_TRAY"]
FIXTURE_CLI = os.environ["VANTREL_FIXTURE_CLI"]
FIXTURES = os.environ["VANTREL_FIXTURES"]
# Presses a link through the accessibility bus; needs Debian's python3.
ATSPI_PRESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                           "atspi-press")
ARTIFACTS = os.environ.get("VANTREL_ARTIFACTS", tempfile.gettempdir())
SCREEN = (1280, 800)  # with-desktop's Xvfb screen

CSP = ("default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self'")


class DesktopCase(unittest.TestCase):
    """Each case gets its own product home and CLI log; the tray is started
    against the fixture CLI with a green report unless a case says more."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="shell-desktop-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.cli_log = os.path.join(self.tmp, "cli.log")
        self.env = {
            "VANTREL_CLI": FIXTURE_CLI,
            "VANTREL_HOME": os.path.join(self.tmp, "home"),
            "FIXTURE_REPORT": os.path.join(FIXTURES, "green-three-agents.json"),
            "FIXTURE_LOG": self.cli_log,
        }

    def start(self, **env):
        tray = Tray(PROGRAM, env={**self.env, **env})
        self.addCleanup(tray.stop)
        return tray

    def cli_runs(self):
        if not os.path.exists(self.cli_log):
            return []
        with open(self.cli_log) as f:
            return [line.split(" ", 1)[1].strip() for line in f if " " in line]


class WindowTests(DesktopCase):
    def test_starts_hidden_and_a_second_start_shows_it_and_exits_zero(self):
        tray = self.start()
        xid = tray.main_window()
        tray.wait_for_page()
        self.assertEqual(window_info(xid)["map_state"], "IsUnMapped")
        # The page has made its first read while the window is hidden.
        self.assertEqual(tray.evaluate("return document.visibilityState"), "hidden")
        wait_until(lambda: "agents --json" in self.cli_runs(), what="the page's first read")

        second = tray.start_again(["--ignored", "extra"])
        self.assertEqual(second.returncode, 0, second.stderr)
        tray.wait_map_state(xid, "IsViewable")
        info = window_info(xid)
        self.assertEqual((info["width"], info["height"]), (380, 600))
        self.assertEqual((info["x"], info["y"]),
                         ((SCREEN[0] - 380) // 2, (SCREEN[1] - 600) // 2))
        hints = size_hints(xid)
        self.assertIn("minimum size: 340 by 460", hints)
        self.assertIn("maximum size: 520 by 32767", hints)
        self.assertEqual(len(main_windows()), 1)
        self.assertIsNone(tray.proc.poll(), "the first instance must keep running")

        # Kept as a CI artefact: the window as the user sees it.
        wait_until(lambda: tray.evaluate(
            "return !document.getElementById('state-loading') || "
            "document.getElementById('state-loading').classList.contains('hidden')"),
            what="the page's first render")
        time.sleep(0.5)  # let the compositor catch up with the last render
        self.assertTrue(screenshot(xid, os.path.join(ARTIFACTS, "main-window.png")))

    def test_close_hides_the_window_and_keeps_its_page_place_and_size(self):
        tray = self.start()
        xid = tray.main_window()
        tray.wait_for_page()
        self.assertIsNone(tray.evaluate("return await window.vantrelBridge.invoke('show_main_window')"))
        tray.wait_map_state(xid, "IsViewable")
        run(["xdotool", "windowmove", str(xid), "100", "60"])
        run(["xdotool", "windowsize", str(xid), "480", "520"])
        wait_until(lambda: window_info(xid)["width"] == 480, what="the resize")
        tray.evaluate("window.__openedOnce = 42;")

        request_close(xid)
        tray.wait_map_state(xid, "IsUnMapped")
        self.assertIsNone(tray.proc.poll(), "a close must not end the program")

        self.assertEqual(tray.start_again().returncode, 0)
        tray.wait_map_state(xid, "IsViewable")
        info = window_info(xid)
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]),
                         (100, 60, 480, 520))
        self.assertEqual(tray.evaluate("return window.__openedOnce"), 42)
        self.assertEqual(tray.loads(), ["app://localhost/index.html"])

    def test_the_page_sees_the_window_hidden_and_shown(self):
        # The page pauses its timers while hidden and brings its "updated"
        # label up to date when shown: that relies on the web view telling
        # the page when the window is hidden and shown.
        tray = self.start()
        xid = tray.main_window()
        tray.wait_for_page()
        wait_until(lambda: tray.evaluate(
            "return document.getElementById('updated-at').textContent"), what="the first result")
        tray.evaluate("""
            window.__seen = [];
            document.addEventListener('visibilitychange', () => window.__seen.push(
                [document.visibilityState, document.getElementById('updated-at').textContent]));""")
        time.sleep(6)  # the label's "just now" is over; hidden, it is not redrawn
        self.assertEqual(tray.evaluate("return document.getElementById('updated-at').textContent"),
                         "updated just now")

        tray.evaluate("await window.vantrelBridge.invoke('show_main_window');")
        tray.wait_map_state(xid, "IsViewable")
        seen = wait_until(lambda: tray.evaluate("return window.__seen"), what="visibilitychange")
        self.assertEqual(seen[0][0], "visible")
        self.assertRegex(seen[0][1], r"^updated \d+(s|m) ago$", "the label is current at once")

        request_close(xid)
        tray.wait_map_state(xid, "IsUnMapped")
        wait_until(lambda: len(tray.evaluate("return window.__seen")) == 2, what="hidden again")
        self.assertEqual(tray.evaluate("return [document.visibilityState, window.__seen[1][0]]"),
                         ["hidden", "hidden"])

    def test_the_pulses_hold_still_while_another_window_has_the_focus(self):
        tray = self.start()
        xid = tray.main_window()
        tray.wait_for_page()
        tray.evaluate("await window.vantrelBridge.invoke('show_main_window');")
        tray.wait_map_state(xid, "IsViewable")
        # The green dot breathes every 2.4 s while the window has the focus;
        # held still, it is at full strength with no step of the pulse pending.
        faded = ("return [/\\bbreath-/.test(document.querySelector('.health-dot').className),"
                 " document.hasFocus()];")
        still = "return [document.querySelectorAll('[class*=\"breath-\"]').length, pulseClock.timeout];"
        wait_until(lambda: tray.evaluate(faded) == [True, True], what="a faded green dot")
        wait_until(lambda: tray.evaluate(faded) == [False, True], what="the dot at full strength again")

        other = subprocess.Popen(["xmessage", "-title", "another-window", "-geometry", "+900+0",
                                  "another window"], stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.terminate)
        other_xid = wait_until(lambda: windows_named("another-window"), what="the other window")[0]
        run(["xdotool", "windowfocus", "--sync", str(other_xid)])
        wait_until(lambda: tray.evaluate("return document.hasFocus();") is False, what="the focus to go")
        wait_until(lambda: tray.evaluate(still) == [0, None], what="nothing faded, no step pending")

        run(["xdotool", "windowfocus", "--sync", str(xid)])
        wait_until(lambda: tray.evaluate(faded) == [True, True], what="the pulse again")

    def test_show_main_window_from_the_page_while_shown_changes_nothing(self):
        tray = self.start()
        xid = tray.main_window()
        tray.wait_for_page()
        for _ in range(2):
            self.assertIsNone(
                tray.evaluate("return await window.vantrelBridge.invoke('show_main_window', {x: 1})"))
        tray.wait_map_state(xid, "IsViewable")
        self.assertEqual(tray.loads(), ["app://localhost/index.html"])


class ContentTests(DesktopCase):
    def test_serves_the_six_files_with_their_types_and_the_policy_on_the_page(self):
        tray = self.start()
        tray.main_window()
        tray.wait_for_page()
        answers = tray.evaluate("""
            const paths = ['/index.html', '/main.js', '/styles.css', '/fonts/Geist-variable.woff2',
                           '/fonts/GeistMono-variable.woff2', '/fonts/OFL.txt', '/missing.html',
                           '/fonts/', '/index.html.br', '/src/main.js'];
            const out = {};
            for (const p of paths) {
              const r = await fetch(p);
              const body = new Uint8Array(await r.arrayBuffer());
              out[p] = [r.status, r.headers.get('content-type'),
                        r.headers.get('content-security-policy'), body.length];
            }
            return out;""")
        expected_types = {
            "/index.html": "text/html; charset=utf-8",
            "/main.js": "text/javascript; charset=utf-8",
            "/styles.css": "text/css; charset=utf-8",
            "/fonts/Geist-variable.woff2": "font/woff2",
            "/fonts/GeistMono-variable.woff2": "font/woff2",
            "/fonts/OFL.txt": "text/plain; charset=utf-8",
        }
        src = os.path.join(os.path.dirname(FIXTURES), "..", "src")
        for path, media_type in expected_types.items():
            status, content_type, policy, length = answers[path]
            self.assertEqual((status, content_type), (200, media_type), path)
            self.assertEqual(length, os.path.getsize(os.path.join(src, path[1:])), path)
            self.assertEqual(policy, CSP if path == "/index.html" else None, path)
        for path in ("/missing.html", "/fonts/", "/index.html.br", "/src/main.js"):
            self.assertEqual(answers[path][0], 404, path)

    def test_inline_and_evaluated_script_do_not_run_in_the_page(self):
        tray = self.start()
        tray.main_window()
        tray.wait_for_page()
        result = tray.evaluate("""
            const violations = [];
            document.addEventListener('securitypolicyviolation',
                                      (e) => violations.push(e.violatedDirective));
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);
            const img = document.createElement('img');
            img.setAttribute('onerror', 'window.__handlerRan = true;');
            img.src = 'data:,broken';
            document.body.appendChild(img);
            let evalRan = false;
            try { evalRan = window.eval('true'); } catch (e) { evalRan = false; }
            let remote = 'blocked';
            try { await fetch('https://example.com/'); remote = 'fetched'; } catch (e) {}
            await new Promise((r) => setTimeout(r, 300));
            return {inline: window.__inlineRan === true, handler: window.__handlerRan === true,
                    evalRan, remote, violations};""")
        self.assertFalse(result["inline"])
        self.assertFalse(result["handler"])
        self.assertFalse(result["evalRan"])
        self.assertEqual(result["remote"], "blocked")
        self.assertTrue(any(v.startswith("script-src") for v in result["violations"]),
                        result["violations"])

    def start_with_browser(self, **env):
        """The tray, shown, with a stand-in default browser that records what
        it was asked to open; the tray, its window and the browser's record.
        `env` goes to the tray as Tray's does."""
        opened = os.path.join(self.tmp, "opened")
        data_home = os.path.join(self.tmp, "data")
        config_home = os.path.join(self.tmp, "config")
        os.makedirs(os.path.join(data_home, "applications"))
        os.makedirs(config_home)
        browser = os.path.join(self.tmp, "browser")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> {opened}\n')
        os.chmod(browser, 0o755)
        with open(os.path.join(data_home, "applications", "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={browser} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;\n")
        with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=test-browser.desktop\n"
                    "x-scheme-handler/https=test-browser.desktop\n"
                    "x-scheme-handler/ftp=test-browser.desktop\n")
        tray = self.start(XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=config_home, **env)
        xid = tray.main_window()
        tray.wait_for_page()
        tray.evaluate("await window.vantrelBridge.invoke('show_main_window');")
        tray.wait_map_state(xid, "IsViewable")
        return tray, xid, opened

    @staticmethod
    def browser_opened(opened):
        if not os.path.exists(opened):
            return []
        with open(opened) as f:
            return f.read().split()

    def test_navigation_stays_on_the_own_origin_and_new_windows_go_to_the_browser(self):
        tray, xid, opened = self.start_with_browser()

        # Away from the own origin: refused, the page stays.
        tray.evaluate("window.__stay = 1; location.href = 'https://example.com/';")
        time.sleep(1)
        self.assertEqual(tray.evaluate("return [location.href, window.__stay]"),
                         ["app://localhost/index.html", 1])

        # Links that ask for a new browsing context, clicked for real.
        links = [("https://example.com/docs?a=1", True), ("ftp://example.com/file", False),
                 ("app://localhost/main.js", False)]
        for n, (href, _) in enumerate(links):
            tray.evaluate(f"""
                const a = document.createElement('a');
                a.id = 'test-link-{n}'; a.href = {json.dumps(href)}; a.target = '_blank';
                a.textContent = 'link';
                a.style.cssText = 'position:fixed;z-index:9999;left:10px;top:{10 + 40 * n}px;' +
                                  'width:120px;height:30px;display:block;background:#f0f';
                document.body.appendChild(a);""")
        time.sleep(0.3)
        for n, _ in enumerate(links):
            run(["xdotool", "mousemove", "--window", str(xid), "40", str(25 + 40 * n),
                 "click", "1"])
            time.sleep(0.3)
        wait_until(lambda: os.path.exists(opened), what="the browser to be started")
        time.sleep(1)  # would-be further launches
        with open(opened) as f:
            self.assertEqual(f.read().split(), ["https://example.com/docs?a=1"])
        self.assertEqual(tray.evaluate("return location.href"), "app://localhost/index.html")
        self.assertEqual(tray.loads(), ["app://localhost/index.html"])
        self.assertEqual(len(main_windows()), 1)


    def test_external_links_open_only_for_a_real_gesture_one_per_gesture(self):
        tray, xid, opened = self.start_with_browser()
        # 21 links to the outside, and a button that clicks them all.
        tray.evaluate("""
            for (let n = 0; n < 21; n++) {
              const a = document.createElement('a');
              a.className = 'test-out'; a.href = 'https://example.com/' + n; a.target = '_blank';
              a.textContent = 'out ' + n;
              a.style.cssText = 'position:fixed;z-index:9999;left:200px;top:' + (10 + n) + 'px;';
              document.body.appendChild(a);
            }
            const clickAll = () => document.querySelectorAll('a.test-out').forEach((a) => a.click());
            const button = document.createElement('button');
            button.id = 'test-click-all'; button.textContent = 'all';
            button.style.cssText = 'position:fixed;z-index:9999;left:10px;top:10px;' +
                                   'width:120px;height:30px;display:block';
            button.addEventListener('click', clickAll);
            document.body.appendChild(button);
            const marker = document.createElement('a');
            marker.id = 'test-marker'; marker.href = 'https://example.com/marker';
            marker.target = '_blank'; marker.textContent = 'marker';
            marker.style.cssText = 'position:fixed;z-index:9999;left:10px;top:60px;' +
                                   'width:120px;height:30px;display:block;background:#f0f';
            document.body.appendChild(marker);
            // Scripted clicks, at once and from a timer: no user did anything.
            clickAll();
            await new Promise((done) => setTimeout(() => { clickAll(); done(); }, 1500));""")

        def real_click(y):
            run(["xdotool", "mousemove", "--window", str(xid), "40", str(y), "click", "1"])

        # A real click on a link after them: the only launch so far.
        real_click(75)
        wait_until(lambda: self.browser_opened(opened), what="the marker link to open")
        # One real click whose handler clicks 21 links: one of them opens.
        real_click(25)
        wait_until(lambda: len(self.browser_opened(opened)) >= 2, what="a link of the 21")
        # A real key press on a focused link opens it, once.
        tray.evaluate("document.getElementById('test-marker').focus();")
        run(["xdotool", "key", "--window", str(xid), "Return"])
        wait_until(lambda: len(self.browser_opened(opened)) >= 3, what="the link under Return")
        real_click(75)
        wait_until(lambda: len(self.browser_opened(opened)) >= 4, what="the marker link again")
        self.assertEqual(self.browser_opened(opened),
                         ["https://example.com/marker", "https://example.com/0",
                          "https://example.com/marker", "https://example.com/marker"])
        self.assertEqual(tray.evaluate("return location.href"), "app://localhost/index.html")


    def test_a_touch_tap_opens_an_external_link_once(self):
        tray, xid, opened = self.start_with_browser()
        tray.evaluate("""
            const a = document.createElement('a');
            a.id = 'test-touch'; a.href = 'https://example.com/touched'; a.target = '_blank';
            a.textContent = 'touch';
            a.style.cssText = 'position:fixed;z-index:9999;left:10px;top:10px;' +
                              'width:120px;height:30px;display:block;background:#f0f';
            document.body.appendChild(a);""")

        def tap():
            busctl("call", "dev.vantrel.tray.TestHooks", "/dev/vantrel/tray/TestHooks",
                   "dev.vantrel.tray.TestHooks", "Tap", "ii", "40", "25")

        tap()
        wait_until(lambda: self.browser_opened(opened), what="the tapped link to open")
        # The tap is used up: a scripted click after it opens nothing.
        tray.evaluate("document.getElementById('test-touch').click();")
        tap()
        wait_until(lambda: len(self.browser_opened(opened)) >= 2, what="the second tap's link")
        time.sleep(1)  # would-be further launches
        self.assertEqual(self.browser_opened(opened),
                         ["https://example.com/touched", "https://example.com/touched"])
        self.assertEqual(tray.evaluate("return location.href"), "app://localhost/index.html")


    def test_an_assistive_press_opens_its_link_once_and_a_script_click_opens_nothing(self):
        # The tray on the accessibility bus (the test desktop keeps programs
        # off it unless they ask), pressed as a screen reader would.
        tray, xid, opened = self.start_with_browser(NO_AT_BRIDGE=None)
        tray.evaluate("""
            const link = (id, href, top) => {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
              a.style.cssText = 'position:fixed;z-index:9999;left:10px;top:' + top + 'px;';
              document.body.appendChild(a);
              return a;
            };
            const pressed = link('test-pressed', 'https://example.com/pressed', 10);
            const scripted = link('test-scripted', 'https://example.com/scripted', 50);
            // A script clicking another link while the user's press is handled.
            pressed.addEventListener('click', () => scripted.click());
            // Clicks no user made: at once and from a timer.
            pressed.click();
            await new Promise((done) => setTimeout(() => { scripted.click(); done(); }, 300));""")

        def press():
            done = run([ATSPI_PRESS, str(tray.proc.pid), "test-pressed"], timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)

        press()
        wait_until(lambda: self.browser_opened(opened), what="the pressed link to open")
        # The press is used up: a script's click after it opens nothing.
        tray.evaluate("document.getElementById('test-pressed').click();")
        press()
        wait_until(lambda: len(self.browser_opened(opened)) >= 2, what="the second press's link")
        time.sleep(1)  # would-be further launches
        self.assertEqual(self.browser_opened(opened),
                         ["https://example.com/pressed", "https://example.com/pressed"])
        self.assertEqual(tray.evaluate("return location.href"), "app://localhost/index.html")


class BridgeTests(DesktopCase):
    def test_bridge_is_frozen_and_refuses_bad_calls_before_native_code(self):
        tray = self.start()
        tray.main_window()
        tray.wait_for_page()
        refusals = tray.evaluate("""
            const b = window.vantrelBridge;
            const calls = [['no_such_command'], [42], ['get_agents ', {}],
                           ['set_agent_enabled'], ['set_agent_enabled', {enabled: true}],
                           ['set_agent_enabled', {agentId: 7, enabled: true}],
                           ['set_agent_enabled', {agentId: 'codex'}],
                           ['set_agent_enabled', {agentId: 'codex', enabled: 'yes'}]];
            const out = [];
            for (const c of calls) {
              try { await b.invoke(...c); out.push('resolved'); }
              catch (e) { out.push((e instanceof Error) + ' ' + e.message); }
            }
            // The same through the raw message handler: the native side refuses too.
            const post = (m) => window.webkit.messageHandlers.vantrel.postMessage(m);
            for (const m of [JSON.stringify({command: 'no_such_command'}),
                             JSON.stringify({command: 'set_agent_enabled',
                                             args: {agentId: 'codex', enabled: 1}}),
                             {command: 'get_agents'}, 'not json',
                             // Nested far past any stack, a NUL, more than a call can be.
                             '{"command":"get_agents","args":' + '['.repeat(100000) +
                                 ']'.repeat(100000) + '}',
                             '{"command":"get_agents"}\\u0000',
                             JSON.stringify({command: 'get_agents', pad: 'x'.repeat(70000)})]) {
              try { await post(m); out.push('resolved'); } catch (e) { out.push('native ' + e.message); }
            }
            'use strict';
            let replaced = true;
            try { window.vantrelBridge = {}; } catch (e) {}
            try { b.invoke = null; } catch (e) {}
            return {out, frozen: Object.isFrozen(b), same: window.vantrelBridge === b,
                    invokeKept: typeof window.vantrelBridge.invoke === 'function'};""")
        self.assertEqual(refusals["out"], [
            "true unknown command: no_such_command",
            "true unknown command: 42",
            "true unknown command: get_agents ",
            "true set_agent_enabled: missing argument agentId",
            "true set_agent_enabled: missing argument agentId",
            "true set_agent_enabled: argument agentId must be a string",
            "true set_agent_enabled: missing argument enabled",
            "true set_agent_enabled: argument enabled must be a boolean",
            "native unknown command: no_such_command",
            "native set_agent_enabled: argument enabled must be a boolean",
            "native malformed bridge request",
            "native malformed bridge request",
            "native malformed bridge request",
            "native malformed bridge request",
            "native malformed bridge request",
        ])
        # Still answering after all of it.
        self.assertEqual(tray.evaluate(
            "return (await window.vantrelBridge.invoke('get_agents')).health"), "green")
        self.assertIsNone(tray.proc.poll())
        self.assertTrue(refusals["frozen"])
        self.assertTrue(refusals["same"])
        self.assertTrue(refusals["invokeKept"])
        self.assertFalse([r for r in self.cli_runs() if r.startswith("agents enable")
                          or r.startswith("agents disable")])

    def test_get_agents_answers_what_the_engine_answers(self):
        for report in ("green-three-agents.json", "red-all-errors.json", "grey-empty.json"):
            with self.subTest(report=report):
                env = {"FIXTURE_REPORT": os.path.join(FIXTURES, report)}
                tray = self.start(**env)
                tray.main_window()
                tray.wait_for_page()
                through_bridge = tray.evaluate(
                    "return await window.vantrelBridge.invoke('get_agents')")
                tray.stop()
                selftest = subprocess.run([PROGRAM, "--selftest"], env={**tray.env, **env},
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(through_bridge, json.loads(selftest.stdout))

    def test_federated_read_runs_the_federated_query(self):
        tray = self.start(FIXTURE_FEDERATED_REPORT=os.path.join(FIXTURES,
                                                                "federated-with-peers.json"))
        tray.main_window()
        tray.wait_for_page()
        result = tray.evaluate("return await window.vantrelBridge.invoke('get_agents_federated')")
        self.assertIn("--federated", result["command"])
        with open(os.path.join(FIXTURES, "federated-with-peers.json")) as f:
            expected_ids = [a["id"] for a in json.load(f)["agents"]]
        self.assertEqual([a["id"] for a in result["report"]["agents"]], expected_ids)
        self.assertIn("agents --json --federated", self.cli_runs())

    def test_roster_commands_read_and_change_through_the_cli(self):
        roster = os.path.join(self.tmp, "roster.json")
        shutil.copy(os.path.join(FIXTURES, "roster.json"), roster)
        tray = self.start(FIXTURE_ROSTER=roster)
        tray.main_window()
        tray.wait_for_page()
        tray.evaluate("""
            window.__refreshed = 0;
            window.vantrelBridge.listen('agents-refreshed', () => { window.__refreshed += 1; });""")
        read = tray.evaluate("return await window.vantrelBridge.invoke('get_roster')")
        self.assertIsNone(read["error"])
        first = read["report"]["agents"][0]
        changed = tray.evaluate(f"""
            return await window.vantrelBridge.invoke('set_agent_enabled',
                {{agentId: {json.dumps(first["id"])}, enabled: {json.dumps(not first["enabled"])}}});""")
        self.assertIsNone(changed["error"])
        self.assertEqual(changed["report"]["agents"][0]["enabled"], not first["enabled"])
        wait_until(lambda: tray.evaluate("return window.__refreshed") >= 1,
                   what="agents-refreshed after the change")
        # An id the CLI must never see resolves with an error, it is not refused.
        refused = tray.evaluate("""
            return await window.vantrelBridge.invoke('set_agent_enabled',
                                                     {agentId: '--help', enabled: true});""")
        self.assertEqual(refused, {"report": None, "error": "Invalid agent id: --help"})
        self.assertNotIn("agents enable --help", self.cli_runs())

    def test_roster_writes_beyond_the_pending_limit_are_refused_at_once(self):
        # Every CLI run waits for the release file, so no write can finish:
        # sixteen stay pending, the seventeenth is answered at once with a
        # refusal that says the change was not made, and never reaches the
        # CLI. Once released, the sixteen are answered in full, and writes
        # are admitted again.
        roster = os.path.join(self.tmp, "roster.json")
        shutil.copy(os.path.join(FIXTURES, "roster.json"), roster)
        release = os.path.join(self.tmp, "release")
        tray = self.start(FIXTURE_ROSTER=roster, FIXTURE_WAIT_FILE=release)
        tray.main_window()
        tray.wait_for_page()
        refused = tray.evaluate("""
            const b = window.vantrelBridge;
            window.__writes = [];
            for (let i = 0; i < 16; i++) {
              window.__writes.push(b.invoke('set_agent_enabled', {agentId: 'codex', enabled: i % 2 === 0}));
            }
            return await b.invoke('set_agent_enabled', {agentId: 'cursor', enabled: false});""")
        self.assertEqual(refused, {
            "report": None,
            "error": "Too many roster changes are still pending, so this one was not made. "
                     "Try again when they have finished."})
        with open(release, "w"):
            pass
        answers = tray.evaluate("return (await Promise.all(window.__writes)).map((r) => r.error);")
        self.assertEqual(answers, [None] * 16)
        self.assertNotIn("agents disable cursor", self.cli_runs())
        again = tray.evaluate(
            "return await window.vantrelBridge.invoke('set_agent_enabled', {agentId: 'cursor', enabled: false});")
        self.assertIsNone(again["error"])
        self.assertIn("agents disable cursor", self.cli_runs())

    def test_commands_run_off_the_main_thread(self):
        # While a slow read is pending, a main-thread command still answers
        # at once and the window still reacts.
        tray = self.start(FIXTURE_SLEEP="4")
        xid = tray.main_window()
        tray.wait_for_page()
        wait_until(lambda: self.cli_runs(), what="the page's first read")
        timing = tray.evaluate("""
            const b = window.vantrelBridge;
            const t0 = performance.now();
            const slow = b.invoke('get_agents_federated').then(() => performance.now() - t0);
            await b.invoke('show_main_window');
            const quick = performance.now() - t0;
            return {quick, slow: await slow};""")
        tray.wait_map_state(xid, "IsViewable")
        self.assertLess(timing["quick"], 2000)
        self.assertGreater(timing["slow"], 3000)

    def test_events_reach_every_listener_of_the_page(self):
        tray = self.start()
        tray.main_window()
        tray.wait_for_page()
        tray.evaluate("""
            window.__events = [];
            window.vantrelBridge.listen('agents-refreshed', (p) => window.__events.push(['a', p.health]));
            window.vantrelBridge.listen('agents-refreshed', () => { throw new Error('listener fault'); });
            window.vantrelBridge.listen('agents-refreshed', (p) => window.__events.push(['b', p.health]));
            window.vantrelBridge.listen('other-event', () => window.__events.push(['other']));""")
        # A session starting: the presence watcher refreshes and broadcasts.
        presence = os.path.join(self.env["VANTREL_HOME"], "presence")
        wait_until(lambda: os.path.isdir(presence), what="the presence directory")
        with open(os.path.join(presence, "session-1.json"), "w") as f:
            f.write("{}")
        events = wait_until(lambda: tray.evaluate(
            "return window.__events.length >= 2 ? window.__events : null"), timeout=30,
            what="agents-refreshed")
        self.assertEqual(events[:2], [["a", "green"], ["b", "green"]])


class NoSessionBusTests(DesktopCase):
    """Without a reachable session bus the lock in the runtime directory keeps
    the single-instance rule."""

    def test_second_start_without_a_bus_hands_over_and_exits_zero(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
        tray = Tray(PROGRAM, env={**self.env, **no_bus}, hooks="")
        self.addCleanup(tray.stop)
        xid = tray.main_window()
        wait_until(lambda: os.path.exists(
            os.path.join(os.environ["XDG_RUNTIME_DIR"], "dev.vantrel.tray.sock")),
            what="the hand-over socket")
        self.assertEqual(window_info(xid)["map_state"], "IsUnMapped")
        second = tray.start_again(["extra"])
        self.assertEqual(second.returncode, 0, second.stderr)
        tray.wait_map_state(xid, "IsViewable")
        self.assertEqual(len(main_windows()), 1)
        self.assertIsNone(tray.proc.poll())

        # Once it has quit, the next start is the tray again.
        tray.stop()
        again = Tray(PROGRAM, env={**self.env, **no_bus}, hooks="")
        self.addCleanup(again.stop)
        again.main_window()
        self.assertIsNone(again.proc.poll())


    def test_a_runtime_directory_others_can_write_to_is_not_used(self):
        # A shared runtime directory with a link planted where the lock goes.
        shared = os.path.join(self.tmp, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o777)
        planted = os.path.join(self.tmp, "planted-target")
        os.symlink(planted, os.path.join(shared, "dev.vantrel.tray.lock"))
        cache = os.path.join(self.tmp, "cache")
        env = {**self.env, "XDG_RUNTIME_DIR": shared, "XDG_CACHE_HOME": cache,
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
        tray = Tray(PROGRAM, env=env, hooks="")
        self.addCleanup(tray.stop)
        xid = tray.main_window()
        own = os.path.join(cache, "dev.vantrel.tray")
        wait_until(lambda: os.path.exists(os.path.join(own, "dev.vantrel.tray.sock")),
                   what="the hand-over socket in the private folder")
        self.assertEqual(os.stat(own).st_mode & 0o777, 0o700)
        self.assertFalse(os.path.lexists(planted))
        # (Libraries may keep their own things there, dconf for one.)
        self.assertNotIn("dev.vantrel.tray.sock", os.listdir(shared))

        second = tray.start_again(["extra"])
        self.assertEqual(second.returncode, 0, second.stderr)
        tray.wait_map_state(xid, "IsViewable")
        self.assertEqual(len(main_windows()), 1)

    def test_every_start_of_a_burst_is_taken(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "dev.vantrel.tray.sock")

        # Requests that wait for the tray while it cannot serve (stopped, as
        # a busy start would be): as many as the socket queues, each sent
        # whole. Every one is acknowledged once it runs again.
        tray = Tray(PROGRAM, env={**self.env, **no_bus}, hooks="")
        self.addCleanup(tray.stop)
        wait_until(lambda: os.path.exists(path), what="the hand-over socket")
        os.kill(tray.proc.pid, signal.SIGSTOP)
        self.addCleanup(lambda: tray.proc.poll() is None and os.kill(tray.proc.pid, signal.SIGCONT))
        waiting = []
        self.addCleanup(lambda: [s.close() for s in waiting])
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            if s.connect_ex(path) != 0:
                s.close()
                break
            s.sendall(os.getcwd().encode() + b"\0vantrel-tray\0extra")
            s.shutdown(socket.SHUT_WR)
            waiting.append(s)
        self.assertGreater(len(waiting), 8)
        os.kill(tray.proc.pid, signal.SIGCONT)
        answers = []
        for s in waiting:
            s.setblocking(True)
            s.settimeout(60)
            try:
                answers.append(s.recv(1))
            except OSError as error:
                answers.append(error)
        self.assertEqual(answers, [b"1"] * len(waiting))
        tray.stop()

        # Fifty real starts at once while the first is still starting.
        tray = Tray(PROGRAM, env={**self.env, **no_bus}, hooks="")
        self.addCleanup(tray.stop)
        wait_until(lambda: os.path.exists(path), what="the hand-over socket")
        starts = [subprocess.Popen([PROGRAM, "extra"], env=tray.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True) for _ in range(50)]
        for start in starts:
            self.addCleanup(lambda p=start: p.poll() is None and p.kill())
        outcomes = [(start.communicate(timeout=120)[1].strip(), start.returncode)
                    for start in starts]
        refused = [outcome for outcome in outcomes if outcome[1] != 0]
        self.assertEqual(refused, [])
        xid = tray.main_window()
        tray.wait_map_state(xid, "IsViewable")
        self.assertEqual(len(main_windows()), 1)
        self.assertIsNone(tray.proc.poll())

    def test_no_private_place_for_the_lock_is_no_tray(self):
        # A tray without its lock would let the next start without a bus
        # become a second tray: where no lock can be taken, the start fails.
        shared = os.path.join(self.tmp, "shared")  # a runtime directory others can write to
        cache = os.path.join(self.tmp, "cache")
        elsewhere = os.path.join(self.tmp, "elsewhere")
        own = os.path.join(cache, "dev.vantrel.tray")

        def link_as_the_private_folder():
            os.makedirs(elsewhere, mode=0o700)
            os.makedirs(cache)
            os.symlink(elsewhere, own)
            return shared

        def file_as_the_cache_folder():
            with open(cache, "w"):
                pass
            return shared

        def link_as_the_lock_in_the_runtime_directory():
            private = os.path.join(self.tmp, "runtime")
            os.makedirs(private, mode=0o700)
            os.symlink(os.path.join(elsewhere, "lock"),
                       os.path.join(private, "dev.vantrel.tray.lock"))
            return private

        cases = [
            ("a link as the private folder, no bus", link_as_the_private_folder, False),
            ("a link as the private folder, with a bus", link_as_the_private_folder, True),
            ("a file where the cache folder goes", file_as_the_cache_folder, False),
            ("a link as the lock in the runtime directory", link_as_the_lock_in_the_runtime_directory,
             False),
        ]
        for name, plant, with_bus in cases:
            with self.subTest(name):
                for path in (shared, cache, elsewhere, os.path.join(self.tmp, "runtime")):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.remove(path)
                    else:
                        shutil.rmtree(path, ignore_errors=True)
                os.makedirs(shared)
                os.chmod(shared, 0o777)
                runtime = plant()
                env = {**self.env, "XDG_RUNTIME_DIR": runtime, "XDG_CACHE_HOME": cache}
                if not with_bus:
                    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "no-bus")
                tray = Tray(PROGRAM, env=env, hooks="")
                self.addCleanup(tray.stop)
                wait_until(lambda: tray.proc.poll() is not None or main_windows(), timeout=60,
                           what="the start to end or a window to appear")
                self.assertEqual(main_windows(), [], "the program runs without its lock")
                self.assertEqual(tray.proc.wait(timeout=30), 1, tray.stderr_text())
                self.assertIn("error while running Vantrel tray application: the single-instance "
                              "lock cannot be taken", tray.stderr_text())
                self.assertEqual(main_windows(), [])
                self.assertEqual(os.listdir(elsewhere) if os.path.isdir(elsewhere) else [], [])

    def test_idle_connections_to_the_socket_neither_exhaust_nor_block_the_tray(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}
        tray = Tray(PROGRAM, env={**self.env, **no_bus}, hooks="")
        self.addCleanup(tray.stop)
        xid = tray.main_window()
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "dev.vantrel.tray.sock")
        wait_until(lambda: os.path.exists(path), what="the hand-over socket")

        def held():
            """Connections the tray has accepted on the socket and still holds."""
            return len(run(["ss", "-xH", "src", path]).stdout.splitlines())

        # 1,000 connections that never say a word, all kept open on this side.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        most = 0
        for _ in range(1000):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            idle.append(s)
            s.setblocking(False)
            # A full backlog answers EAGAIN: wait for the tray to take one.
            wait_until(lambda: s.connect_ex(path) in (0, errno.EISCONN), interval=0.005,
                       what="a connection to be accepted")
            if len(idle) % 50 == 0:
                most = max(most, held())
        self.assertLessEqual(most, 8)

        # A real second start is still taken, at once.
        second = tray.start_again(["extra"])
        self.assertEqual(second.returncode, 0, second.stderr)
        tray.wait_map_state(xid, "IsViewable")
        # Those left open on this side are dropped by the tray at its deadline.
        wait_until(lambda: held() == 0, what="the tray to drop the idle connections")
        self.assertIsNone(tray.proc.poll())

if __name__ == "__main__":
    unittest.main()
