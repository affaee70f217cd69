"""The window's page follows the desktop's appearance preferences: the portal's
org.freedesktop.appearance (a stand-in portal on the test's session bus),
GNOME's settings where the portal has no answer (a private keyfile settings
back end), the GTK theme where neither has one. Run under
tests/support/with-desktop (see CMakeLists.txt).

Every case starts the stand-in portal before the program: the web view's
own libraries may ask the bus to start the machine's real portal, which
would then hold the name for the rest of the session."""
import os
import shutil
import subprocess
import tempfile
import unittest

from vantrel_desktop import Tray, name_has_owner, wait_until

PROGRAM = os.environ["VANTREL_TRAY"]
PORTAL = os.environ["VANTREL_TEST_PORTAL"]
FIXTURE_CLI = os.environ["VANTREL_FIXTURE_CLI"]
FIXTURES = os.environ["VANTREL_FIXTURES"]

PAGE_LOOK = ("return {dark: matchMedia('(prefers-color-scheme: dark)').matches, "
             "contrast: document.documentElement.classList.contains('desktop-high-contrast'), "
             "ground: getComputedStyle(document.body).backgroundColor}")
LIGHT_GROUND = "rgb(247, 241, 232)"
DARK_GROUND = "rgb(32, 28, 26)"


class AppearanceCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="appearance-desktop-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # A private settings back end: GNOME's keys live in a key file here,
        # never in the machine's or the user's settings.
        self.env = {
            "VANTREL_CLI": FIXTURE_CLI,
            "VANTREL_HOME": os.path.join(self.tmp, "home"),
            "FIXTURE_REPORT": os.path.join(FIXTURES, "green-three-agents.json"),
            "GSETTINGS_BACKEND": "keyfile",
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
        }
        os.makedirs(self.env["XDG_CONFIG_HOME"])

    def start_portal(self, *values):
        portal = subprocess.Popen([PORTAL, *values], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)

        def stop():
            portal.stdin.close()  # the end of its input ends it
            try:
                portal.wait(timeout=10)
            except subprocess.TimeoutExpired:
                portal.kill()
                portal.wait()
            portal.stdout.close()
            wait_until(lambda: not name_has_owner("org.freedesktop.portal.Desktop"),
                       what="the portal to leave the bus")

        self.addCleanup(stop)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        return portal

    def set_portal(self, portal, key, value):
        portal.stdin.write(f"{key} {value}\n")
        portal.stdin.flush()
        self.assertEqual(portal.stdout.readline().strip(), f"set {key}")

    def gsettings(self, schema, key, value):
        done = subprocess.run(["gsettings", "set", schema, key, value], capture_output=True,
                              text=True, env={**os.environ, **self.env})
        self.assertEqual(done.returncode, 0, done.stderr)

    def start(self, **env):
        tray = Tray(PROGRAM, env={**self.env, **env})
        self.addCleanup(tray.stop)
        tray.wait_for_page()
        return tray

    def wait_for_look(self, tray, dark, contrast=False):
        want = {"dark": dark, "contrast": contrast, "ground": DARK_GROUND if dark else LIGHT_GROUND}
        return wait_until(lambda: tray.evaluate(PAGE_LOOK) == want,
                          what=f"the page to look {want} (now {tray.evaluate(PAGE_LOOK)})")


class AppearanceTests(AppearanceCase):
    def test_the_portal_decides_and_is_followed_live(self):
        portal = self.start_portal("color-scheme=1", "contrast=0")
        # GNOME's key says the opposite: the portal wins where it answers.
        self.gsettings("org.gnome.desktop.interface", "color-scheme", "prefer-light")
        tray = self.start()
        self.wait_for_look(tray, dark=True)
        self.set_portal(portal, "color-scheme", 2)
        self.wait_for_look(tray, dark=False)
        self.set_portal(portal, "contrast", 1)
        self.wait_for_look(tray, dark=False, contrast=True)
        self.set_portal(portal, "color-scheme", 1)
        self.wait_for_look(tray, dark=True, contrast=True)
        self.set_portal(portal, "contrast", 0)
        self.set_portal(portal, "color-scheme", 0)  # no preference: the GTK theme (light)
        self.wait_for_look(tray, dark=False)

    def test_no_preference_in_the_portal_hands_back_to_a_dark_gtk_theme(self):
        portal = self.start_portal("color-scheme=0")
        tray = self.start(GTK_THEME="Adwaita:dark")
        self.wait_for_look(tray, dark=True)
        self.set_portal(portal, "color-scheme", 1)
        self.set_portal(portal, "color-scheme", 0)
        self.wait_for_look(tray, dark=True)

    def test_gnome_settings_decide_where_the_portal_has_no_answer(self):
        self.start_portal()
        self.gsettings("org.gnome.desktop.interface", "color-scheme", "prefer-dark")
        tray = self.start()
        self.wait_for_look(tray, dark=True)
        self.gsettings("org.gnome.desktop.interface", "color-scheme", "prefer-light")
        self.wait_for_look(tray, dark=False)
        self.gsettings("org.gnome.desktop.a11y.interface", "high-contrast", "true")
        self.wait_for_look(tray, dark=False, contrast=True)
        self.gsettings("org.gnome.desktop.a11y.interface", "high-contrast", "false")
        self.gsettings("org.gnome.desktop.interface", "color-scheme", "default")
        self.wait_for_look(tray, dark=False)

    def test_the_gtk_theme_decides_without_portal_or_gnome_preference(self):
        self.start_portal()
        for theme, dark, contrast in [("Adwaita:dark", True, False), ("Adwaita", False, False),
                                      ("HighContrast", False, True)]:
            with self.subTest(theme=theme):
                tray = self.start(GTK_THEME=theme)
                self.wait_for_look(tray, dark=dark, contrast=contrast)
                tray.stop()

    def test_the_contrast_mark_survives_a_reload_of_the_page(self):
        self.start_portal("contrast=1")
        tray = self.start()
        self.wait_for_look(tray, dark=False, contrast=True)
        tray.evaluate("window.beforeReload = true; setTimeout(() => location.reload(), 0); return true")
        wait_until(lambda: tray.evaluate("return !window.beforeReload && document.readyState === 'complete'"),
                   what="the page to load again")
        self.wait_for_look(tray, dark=False, contrast=True)


if __name__ == "__main__":
    unittest.main()
