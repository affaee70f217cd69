#!/usr/bin/env python3
"""The installer's and the uninstaller's pages under wine, on the test stage's
private display (Xvfb with openbox, set up by ./dev test): each page's texts
read from its controls, a screenshot of each, and the choices on them
carried out:

- no WebView2 runtime: the page that says so appears; "Start Vantrel when I
  sign in" (off at first) chosen on the options page writes the Run value;
- the uninstaller asks before deleting the web view data, and deletes it
  when told yes;
- a runtime installed for the user only (the machine-wide keys empty): Setup
  goes from the options page straight to installing.

Screenshots go to ARTIFACTS (one per page, named after it).
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

from wine_user import (RUN_KEY, RUN_VALUE, UNINSTALL_KEY, WEBVIEW2_MACHINE_KEY, WEBVIEW2_USER_KEY, Failures,
                       WineUser, step, wait_until)


def screenshot(path):
    """The whole screen of the stage's display."""
    subprocess.run(["import", "-window", "root", str(path)], check=False, timeout=60)


class Pages:
    """Reads and clicks the shown pages through tests/windows/window_probe.cpp."""

    def __init__(self, user, helper, artifacts, failures):
        self.user, self.helper = user, helper
        self.artifacts, self.failures = artifacts, failures

    def wait(self, text, name):
        """The texts of the window showing `text`, and a screenshot of it."""
        result = self.user.run(self.helper, "wait", text, timeout=300)
        if result.returncode != 0:
            raise AssertionError(f"no page showed {text!r}:\n{result.stdout}{result.stderr}")
        # The page is drawn once its texts are there; give the X server the
        # frame before taking the picture (a look for a person, not a check).
        time.sleep(0.5)
        screenshot(self.artifacts / f"{name}.png")
        print(f"  {name}: " + " | ".join(result.stdout.splitlines()), flush=True)
        return result.stdout.splitlines()

    def expect(self, lines, expected, page):
        for line in expected:
            self.failures.check(line in lines, f"{page} page: no {line!r} among {lines}")

    def click(self, text):
        result = self.user.run(self.helper, "click", text, timeout=300)
        if result.returncode != 0:
            raise AssertionError(f"could not click {text!r}:\n{result.stdout}{result.stderr}")


def walk_without_runtime(user, pages, setup, failures):
    inst = user.install_dir_windows
    installer = user.start(setup)
    lines = pages.wait("Welcome to Vantrel Setup", "setup-1-welcome")
    pages.expect(lines, ["title: Vantrel Setup", "Button: Next >", "Button: Cancel"], "welcome")
    failures.check(any(line.startswith("Static: Setup will install Vantrel 0.4.0 for you only.")
                       for line in lines), "welcome page: no text on what Setup does")
    pages.click("Next >")

    lines = pages.wait("Start Vantrel when I sign in", "setup-2-options")
    pages.expect(lines, ["Static: Options", "Static: Vantrel will be installed for you only, in:",
                         "Static: " + inst, "Button: Start Vantrel when I sign in [ ]"], "options")
    pages.click("Start Vantrel when I sign in")
    pages.click("Next >")

    lines = pages.wait("Microsoft Edge WebView2 Runtime", "setup-3-webview2")
    pages.expect(lines, ["Static: Vantrel's window needs it, and it is not installed.",
                         "Button: Open the WebView2 download page",
                         "Static: https://developer.microsoft.com/microsoft-edge/webview2/",
                         "Button: Install"], "WebView2")
    pages.click("Install")

    lines = pages.wait("Completing Vantrel Setup", "setup-4-finish")
    pages.expect(lines, ["Button: Finish"], "finish")
    pages.click("Finish")
    failures.equal(installer.wait(timeout=120), 0, "Setup's exit status")
    failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), f'"{inst}\\vantrel-tray.exe"',
                   "Run value after choosing it on the options page")


def uninstall_deleting_data(user, pages, failures):
    data = user.webview2_data / "EBWebView" / "Local State"
    data.parent.mkdir(parents=True, exist_ok=True)
    data.write_text("{}")
    original = user.start(user.install_dir / "uninstall.exe")  # hands over to its copy and ends
    lines = pages.wait("Remove Vantrel from your computer.", "uninstall-1-confirm")
    pages.expect(lines, ["title: Vantrel Uninstall", "Button: Uninstall"], "uninstall")
    pages.click("Uninstall")
    lines = pages.wait("Also delete Vantrel's web view data?", "uninstall-2-web-view-data")
    pages.expect(lines, ["Button: Yes", "Button: No"], "web view data question")
    failures.check(any(str(user.webview2_data.name) in line and user.webview2_data.parent.name in line
                       for line in lines),
                   "the question does not name the web view data folder")
    failures.check(any(".vantrel" in line and "kept" in line for line in lines),
                   "the question does not say that .vantrel is kept")
    pages.click("Yes")
    pages.wait("Uninstall was completed successfully.", "uninstall-3-done")
    pages.click("Close")
    original.wait(timeout=120)
    wait_until(lambda: user.reg_values(UNINSTALL_KEY) is None and not user.install_dir.exists(),
               "the uninstaller to finish")
    failures.check(not user.webview2_data.parent.exists(),
                   f"{user.webview2_data.parent} is left after answering yes")


def walk_with_user_runtime(user, pages, setup, failures):
    """A runtime installed without administrator rights writes only the
    user's key; the machine-wide one is there but empty."""
    user.reg_set(WEBVIEW2_USER_KEY, "pv", "120.0.2210.91")
    user.reg_set(WEBVIEW2_MACHINE_KEY, "pv", "")
    try:
        installer = user.start(setup)
        pages.wait("Welcome to Vantrel Setup", "setup-runtime-1-welcome")
        pages.click("Next >")
        pages.wait("Start Vantrel when I sign in", "setup-runtime-2-options")
        pages.click("Next >")
        # Straight to installing: a WebView2 page here would wait for a
        # click that never comes, and this wait would fail listing it.
        pages.wait("Completing Vantrel Setup", "setup-runtime-3-finish")
        pages.click("Finish")
        failures.equal(installer.wait(timeout=120), 0, "Setup's exit status")
    finally:
        user.reg_delete_key(WEBVIEW2_USER_KEY)
        user.reg_delete_key(WEBVIEW2_MACHINE_KEY)
    status = user.run(user.install_dir / "uninstall.exe", "/S").returncode
    failures.equal(status, 0, "silent uninstall: exit status")
    wait_until(lambda: user.reg_values(UNINSTALL_KEY) is None and not user.install_dir.exists(),
               "the uninstaller to finish")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--setup", type=pathlib.Path, required=True)
    parser.add_argument("--window-probe", type=pathlib.Path, required=True)
    parser.add_argument("--artifacts", type=pathlib.Path, required=True)
    args = parser.parse_args()
    args.artifacts.mkdir(parents=True, exist_ok=True)

    if not os.environ.get("DISPLAY"):
        raise SystemExit("DISPLAY is not set: run this test through ./dev test (it starts a private "
                         "display for the wine stage)")
    failures = Failures()
    user = WineUser()
    if user.reg_values(UNINSTALL_KEY) is not None and (user.install_dir / "uninstall.exe").exists():
        user.run(user.install_dir / "uninstall.exe", "/S")  # left by a failed run
        wait_until(lambda: user.reg_values(UNINSTALL_KEY) is None, "a leftover install to go")
    user.reg_delete_key(WEBVIEW2_USER_KEY)
    user.reg_delete_key(WEBVIEW2_MACHINE_KEY)
    pages = Pages(user, args.window_probe, args.artifacts, failures)

    try:
        step("Setup's pages, without a WebView2 runtime")
        walk_without_runtime(user, pages, args.setup, failures)
        step("the uninstaller's pages, deleting the web view data")
        uninstall_deleting_data(user, pages, failures)
        step("Setup's pages with a runtime installed for the user only")
        walk_with_user_runtime(user, pages, args.setup, failures)
    finally:
        user.end_started()
    print(f"screenshots in {args.artifacts}", flush=True)
    return failures.exit_status()


if __name__ == "__main__":
    sys.exit(main())
