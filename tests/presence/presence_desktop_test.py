#!/usr/bin/env python3
"""The presence watcher inside the real vantrel-tray, on a private desktop
(tests/support/with-desktop --sni-watcher), against the fixture CLI.

    PYTHONPATH=../support VANTREL_TRAY=build/vantrel-tray \
        python3 -m unittest -v presence_desktop_test

Every tray started here runs in a session of its own and is ended by its
process group id.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from vantrel_desktop import busctl, registered_items, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE_CLI = os.environ["VANTREL_FIXTURE_CLI"]
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
TIMEOUT = 30.0


def epoch_ms():
    return time.time_ns() // 1_000_000


class Tray:
    """One vantrel-tray with the fixture CLI, a CLI log and a chosen home."""

    def __init__(self, workdir, home):
        self.report = os.path.join(workdir, "report.json")
        self.log = os.path.join(workdir, "cli.log")
        self.set_report("green-three-agents.json")
        env = dict(os.environ, VANTREL_CLI=FIXTURE_CLI, VANTREL_HOME=home,
                   FIXTURE_REPORT=self.report, FIXTURE_LOG=self.log)
        self.stderr_path = os.path.join(workdir, "tray.stderr")
        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen([os.environ["VANTREL_TRAY"]], env=env,
                                            stdout=subprocess.DEVNULL, stderr=stderr,
                                            start_new_session=True)
        self.name = f"org.kde.StatusNotifierItem-{self.process.pid}-1"

    def set_report(self, fixture):
        shutil.copyfile(os.path.join(FIXTURES, fixture), self.report + ".tmp")
        os.replace(self.report + ".tmp", self.report)

    def runs(self):
        """Start times (epoch ms) of the local agents queries so far."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            fields = [line.split() for line in f]
        return [int(f[0]) for f in fields if f[1:] == ["agents", "--json"]]

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def running(self):
        return self.process.poll() is None

    def tooltip(self):
        reply = busctl("get-property", self.name, "/StatusNotifierItem",
                       "org.kde.StatusNotifierItem", "ToolTip", check=False)
        return reply["data"][2] if reply else None

    def registered(self):
        return any(item.startswith(self.name) for item in registered_items())

    def end(self):
        if self.running():
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class PresenceInTheTray(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="presence-desktop-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def start(self, home):
        tray = Tray(self.workdir, home)
        self.addCleanup(tray.end)
        return tray

    def test_presence_path_that_is_a_file_leaves_the_tray_running(self):
        home = os.path.join(self.workdir, "home")
        os.mkdir(home)
        presence = os.path.join(home, "presence")
        open(presence, "w").close()
        tray = self.start(home)

        line = re.compile(r"^tray: cannot create presence dir " + re.escape(presence) +
                          r": \S.*$", re.MULTILINE)
        wait_until(lambda: line.search(tray.stderr()), TIMEOUT, what="the creation message")
        wait_until(tray.registered, TIMEOUT, what="the item registered with the watcher")
        # The rest of the application goes on: the page's own read reaches
        # the tray, and a while later the program is still there.
        wait_until(lambda: "3 agents" in (tray.tooltip() or ""), TIMEOUT,
                   what="a tooltip from the first query")
        time.sleep(3)
        self.assertTrue(tray.running(), tray.stderr())
        self.assertTrue(tray.registered())
        self.assertTrue(os.path.isfile(presence), "the file is left alone")
        self.assertEqual(len(line.findall(tray.stderr())), 1, tray.stderr())

    def test_a_session_starting_reaches_the_tray_within_seconds(self):
        home = os.path.join(self.workdir, "home not created yet")
        tray = self.start(home)
        presence = os.path.join(home, "presence")
        wait_until(lambda: os.path.isdir(presence), TIMEOUT, what="the presence directory")
        wait_until(lambda: "3 agents" in (tray.tooltip() or ""), TIMEOUT,
                   what="a tooltip from the first query")

        # Start-up reads (the watcher's first, the page's first) are over
        # once no run has started for 3 s; the page may load slowly.
        def settled():
            runs = tray.runs()
            return runs and epoch_ms() - runs[-1] > 3000
        wait_until(settled, TIMEOUT, what="start-up reads to settle")
        before = len(tray.runs())

        tray.set_report("yellow-one-error.json")
        written = epoch_ms()
        with open(os.path.join(presence, "session-1.json"), "w") as f:
            f.write("{}")
        after_quiet = wait_until(
            lambda: [t - written for t in tray.runs()[before:] if t - written >= 1400], 15,
            what="a CLI run once the change has had 1.5 s of quiet")
        self.assertLess(after_quiet[0], 5000)
        wait_until(lambda: "2 agents" in (tray.tooltip() or ""), TIMEOUT,
                   what="the tooltip to follow the session")
        self.assertTrue(tray.running())


if __name__ == "__main__":
    unittest.main()
