"""A first run with no Vantrel CLI anywhere, in the real window: the error
text's download address opens in the default browser on a real click, and
the text can be selected with the mouse. Run under tests/support/with-desktop
(see CMakeLists.txt)."""
import os
import shutil
import tempfile
import unittest

from vantrel_desktop import Tray, run, screenshot, stand_in_browser, wait_until

PROGRAM = os.environ["VANTREL_TRAY"]
ARTIFACTS = os.environ.get("VANTREL_ARTIFACTS", tempfile.gettempdir())
DOWNLOAD = "https://vantrel.dev/download"


class FirstRunTests(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="first-run-desktop-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_the_download_address_is_a_link_to_the_browser_and_the_text_selectable(self):
        browser_env, opened = stand_in_browser(self.tmp)
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        # Nowhere to find a CLI: no variable, an empty home, a PATH without it.
        tray = Tray(PROGRAM, env={**browser_env, "VANTREL_CLI": "", "HOME": home,
                                  "VANTREL_HOME": os.path.join(home, ".vantrel"),
                                  "PYENV_ROOT": "", "PATH": "/usr/bin:/bin"})
        self.addCleanup(tray.stop)
        xid = tray.main_window()
        tray.wait_for_page()
        tray.evaluate("await window.vantrelBridge.invoke('show_main_window');")
        tray.wait_map_state(xid, "IsViewable")
        link = wait_until(lambda: tray.evaluate("""
            const a = document.querySelector('#error-detail a');
            if (!a || document.getElementById('state-error').classList.contains('hidden')) return null;
            const r = a.getBoundingClientRect();
            return {href: a.href, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};"""),
            what="the error panel with its link")
        self.assertEqual(link["href"], DOWNLOAD)
        screenshot(xid, os.path.join(ARTIFACTS, "first-run.png"))

        # Drag across the sentence with the mouse: it is selected.
        detail = tray.evaluate("""
            const r = document.getElementById('error-detail').getBoundingClientRect();
            return {x: Math.round(r.left + 2), y: Math.round(r.top + 8), right: Math.round(r.right - 2)};""")
        run(["xdotool", "mousemove", "--window", str(xid), str(detail["x"]), str(detail["y"]),
             "mousedown", "1", "mousemove", "--window", str(xid), str(detail["right"]),
             str(detail["y"]), "mouseup", "1"])
        selected = wait_until(lambda: tray.evaluate("return window.getSelection().toString()"),
                              what="a selection")
        self.assertTrue(selected.startswith("Vantrel isn"), selected)

        run(["xdotool", "mousemove", "--window", str(xid), str(link["x"]), str(link["y"]),
             "click", "1"])
        wait_until(lambda: os.path.exists(opened), what="the browser to be started")
        with open(opened) as f:
            self.assertEqual(f.read().split(), [DOWNLOAD])
        # What the program set for its own web engine stays with it.
        with open(os.path.join(self.tmp, "browser-environment")) as f:
            names = {line.split("=", 1)[0] for line in f}
        self.assertFalse(names & {"JSC_useJIT", "WEBKIT_DISABLE_DMABUF_RENDERER", "MALLOC_ARENA_MAX"},
                         names)
        self.assertEqual(tray.evaluate("return location.href"), "app://localhost/index.html")


if __name__ == "__main__":
    unittest.main()
