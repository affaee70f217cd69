"""Start and click times. The tray: exec → its application id owned on the
bus → its StatusNotifierItem registered with the watcher (the watcher's
signal, and its item list read afterwards), and, with the page loaded while
hidden, a click on the item (Activate) → the first frame with the page in
it, for the first show and the shows after it. The floor: exec → the window
mapped, shown at start. Starts run one after another, never side by side."""
import subprocess
import time

from bus_monitor import BusMonitor
from programs import Ours, launch, wait_until
from stats import spread

TRAY_ID = "dev.vantrel.tray"
FLOOR_ID = "dev.vantrel.floor"
WATCHER = "org.kde.StatusNotifierWatcher"


def registered_items():
    done = subprocess.run(["busctl", "--user", "get-property", WATCHER, "/StatusNotifierWatcher",
                           WATCHER, "RegisteredStatusNotifierItems"],
                          capture_output=True, text=True, timeout=30)
    # as "as N "a" "b"": the count is the second word
    words = done.stdout.split()
    return int(words[1]) if done.returncode == 0 and len(words) > 1 else 0


def item_address(registered_as, pid):
    """Bus name and object path of the item the watcher registered."""
    service = registered_as or f"org.kde.StatusNotifierItem-{pid}-1"
    if "/" in service:
        name, _, path = service.partition("/")
        return name, "/" + path
    return service, "/StatusNotifierItem"


def click(monitor, run, name, path):
    """Activate on the item, as a tray host does for a left click; ms from the
    call on the bus to the first painted frame."""
    xid = run.window()
    before = time.time()
    subprocess.run(["busctl", "--user", "call", name, path, "org.kde.StatusNotifierItem",
                    "Activate", "ii", "0", "0"], capture_output=True, timeout=30, check=True)
    clicked = monitor.activate_call(before).time
    run.wait_painted(xid, interval=0.002)
    return (time.time() - clicked) * 1000


def ours_once(monitor, paths, subject, shows, settle):
    out = {}
    with launch(subject, paths) as run:
        t0 = run.exec_time
        out["bus_name"] = (monitor.name_owned(TRAY_ID, t0).time - t0) * 1000
        item = monitor.item_registered(t0)
        out["item"] = (item.time - t0) * 1000
        out["items_listed"] = registered_items()
        if shows:
            name, path = item_address(item.args[0] if item.args else None, run.pid)
            run.wait_loaded()
            time.sleep(settle)
            out["clicks"] = []
            for _ in range(shows):
                out["clicks"].append(click(monitor, run, name, path))
                time.sleep(1)
                run.hide()
                time.sleep(1)
    return out


def floor_once(monitor, paths, subject):
    with launch(subject, paths, show_at_start=True) as run:
        t0 = run.exec_time
        name = (monitor.name_owned(FLOOR_ID, t0).time - t0) * 1000
        mapped = wait_until(lambda: run.alive() and run.line_time("mapped"), 60, "the window mapped")
        run.wait_loaded()
    return {"bus_name": name, "mapped": (mapped - t0) * 1000}


def measure(paths, subjects, starts=10, clicks_in=3, shows=3, settle=2, log=print):
    """`starts` starts of each subject; in the first `clicks_in` of the
    tray's, `shows` clicks each (the first one the first show)."""
    results = {s.key: [] for s in subjects}
    with BusMonitor() as monitor:
        for i in range(starts):
            for subject in subjects:
                if isinstance(subject, Ours):
                    r = ours_once(monitor, paths, subject, shows if i < clicks_in else 0, settle)
                    log(f"  start {i + 1}/{starts} ours: bus name {r['bus_name']:.0f} ms, item "
                        f"{r['item']:.0f} ms ({r['items_listed']} listed)"
                        + (", clicks " + ", ".join(f"{c:.0f}" for c in r["clicks"]) + " ms"
                           if "clicks" in r else ""))
                else:
                    r = floor_once(monitor, paths, subject)
                    log(f"  start {i + 1}/{starts} {subject.key}: bus name {r['bus_name']:.0f} ms, "
                        f"mapped {r['mapped']:.0f} ms")
                results[subject.key].append(r)
                time.sleep(0.5)
    return results


def figures(results):
    """Lists of ms per figure and subject."""
    out = {}
    for key, runs in results.items():
        f = {"bus_name": [r["bus_name"] for r in runs]}
        if runs and "item" in runs[0]:
            f["item"] = [r["item"] for r in runs]
            clicks = [r["clicks"] for r in runs if "clicks" in r]
            f["first_click"] = [c[0] for c in clicks]
            f["later_clicks"] = [x for c in clicks for x in c[1:]]
        if runs and "mapped" in runs[0]:
            f["mapped"] = [r["mapped"] for r in runs]
        out[key] = f
    return out


def report(subjects, results):
    names = {"bus_name": "exec → application id on the bus",
             "item": "exec → item registered with the watcher",
             "mapped": "exec → window mapped (shown at start)",
             "first_click": "click → first frame, first show",
             "later_clicks": "click → first frame, later shows"}
    f = figures(results)
    lines = ["Start and click, ms, median (min–max)"]
    for subject in subjects:
        for key, label in names.items():
            if key in f[subject.key] and f[subject.key][key]:
                values = f[subject.key][key]
                lines.append(f"  {subject.key:<12}{label:<44}{spread(values):>22}  n={len(values)}")
    return "\n".join(lines)
