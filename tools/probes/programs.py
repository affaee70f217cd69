"""The programs the probes compare, started on the current (private) desktop:
the floor program with its one-line page (still, or with two dots stepped at
the rhythm of the tray's pulse), the floor serving the tray's page, and the
tray itself against the fixture CLI. Each run is stopped by its pid.

    with launch(SUBJECTS["ours"], paths) as run:
        run.wait_loaded()
        run.tree()          # [(pid, role), ...]
        run.show(); run.hide()
"""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import x11_window


class Paths:
    """Where the programs and the sample report are."""

    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.tray = os.path.join(build, "vantrel-tray")
        self.floor = os.path.join(build, "vantrel-floor")
        self.fixture = os.path.join(build, "vantrel-fixture")
        self.tree_pss = os.path.join(build, "vantrel-tree-pss")
        self.report = os.path.join(root, "tests/fixtures/green-three-agents.json")


class Subject:
    def __init__(self, key, label, window_title, page_painted_colours):
        self.key = key
        self.label = label
        self.window_title = window_title
        # Distinct colours that tell a painted page from an empty frame; the
        # one-line page has too few to tell, its window counts once mapped.
        self.page_painted_colours = page_painted_colours

    def command(self, paths, show_at_start=False):
        raise NotImplementedError


class Floor(Subject):
    def __init__(self, key, label, page):
        super().__init__(key, label, "Vantrel floor", 16 if page == "ours" else 0)
        self.page = page

    def command(self, paths, show_at_start=False):
        args = [paths.floor, f"--page={self.page}"]
        if self.page == "ours":
            args.append(f"--report={paths.report}")
        if show_at_start:
            args.append("--show")
        return args


class Ours(Subject):
    def __init__(self):
        super().__init__("ours", "ours", "Vantrel", 16)

    def command(self, paths, show_at_start=False):
        return [paths.tray]


SUBJECTS = {
    "floor": Floor("floor", "floor (minimal program)", "line"),
    "floor-pulse": Floor("floor-pulse", "floor stepping two dots at the pulse's rhythm", "pulse"),
    "floor-page": Floor("floor-page", "floor serving our page", "ours"),
    "ours": Ours(),
}


def children_of():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    return children


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def role_of(pid, root_pid):
    if pid == root_pid:
        return "UI"
    name = comm(pid) or ""
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return name or "other"


ROLES = ("UI", "web", "network")


class Run:
    """One start of a subject; a context manager that ends it by pid."""

    def __init__(self, subject, paths, show_at_start=False):
        self.subject = subject
        self.paths = paths
        self.tmp = tempfile.mkdtemp(prefix=f"probe-{subject.key}-")
        self.cli_log = os.path.join(self.tmp, "cli.log")
        self.env = dict(os.environ)
        self.env.update({
            "VANTREL_CLI": paths.fixture,
            "FIXTURE_REPORT": paths.report,
            "FIXTURE_LOG": self.cli_log,
            "VANTREL_HOME": os.path.join(self.tmp, "home"),
        })
        self.env.pop("GTK_MODULES", None)  # never the test hooks
        self.lines = []  # (time.time(), line) from the program's standard output
        self.stderr = open(os.path.join(self.tmp, "stderr"), "wb")
        self.exec_time = time.time()
        self.proc = subprocess.Popen(subject.command(paths, show_at_start), env=self.env,
                                     stdout=subprocess.PIPE, stderr=self.stderr,
                                     stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        self._xid = None

    def _read_output(self):
        for raw in self.proc.stdout:
            self.lines.append((time.time(), raw.decode(errors="replace").strip()))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def alive(self):
        if self.proc.poll() is not None:
            with open(self.stderr.name, errors="replace") as f:
                raise RuntimeError(f"{self.subject.key} ended: {f.read()[-2000:]}")
        return True

    def line_time(self, text):
        return next((t for t, line in self.lines if line == text), None)

    def cli_runs(self):
        try:
            with open(self.cli_log) as f:
                return f.read().count("\n")
        except OSError:
            return 0

    def wait_loaded(self, timeout=60):
        """Until the page has loaded: the tray's page has read the agents (the
        fixture logged a run), the floor said so."""
        if isinstance(self.subject, Ours):
            wait_until(lambda: self.alive() and self.cli_runs() > 0, timeout, "the page's first read")
        else:
            wait_until(lambda: self.alive() and self.line_time("loaded"), timeout, "the page's load")

    def window(self):
        if self._xid is None:
            self._xid = wait_until(
                lambda: self.alive() and x11_window.main_window(self.subject.window_title),
                60, "the main window")
        return self._xid

    def show(self):
        """A second start, as a user starting the program again does."""
        xid = self.window()
        subprocess.run(self.subject.command(self.paths), env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_painted(xid)

    def wait_painted(self, xid, timeout=60, interval=0.01):
        wait_until(lambda: x11_window.painted(xid, self.subject.page_painted_colours), timeout,
                   "the page painted", interval)

    def hide(self):
        xid = self.window()
        x11_window.request_close(xid)
        wait_until(lambda: not x11_window.is_viewable(xid), 30, "the window hidden")

    def tree(self):
        """(pid, role) of the program and every descendant."""
        children = children_of()
        out, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            out.append((p, role_of(p, self.pid)))
            todo.extend(children.get(p, []))
        return out


def launch(subject, paths, show_at_start=False):
    return Run(subject, paths, show_at_start)


class Timeout(RuntimeError):
    pass


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)
