"""Wake-ups and CPU of each subject's tree while nothing happens: hidden once
the page has settled, then with the window open. A wake-up is a context
switch of any thread (voluntary and involuntary, from
/proc/PID/task/TID/status): an idle thread that is switched in has woken up.
Threads that end during the window take their counts with them; a tree at
rest starts none. CPU is utime+stime of every process of the tree, with the
children it has reaped (the CLI runs of the tray)."""
import os
import time

from programs import ROLES, launch
from stats import spread

TICK = os.sysconf("SC_CLK_TCK")


def _switches(pid):
    """{tid: (thread name, context switches so far)} of every thread of the
    process."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                lines = f.read().splitlines()
            name = next((l.split(":", 1)[1].strip() for l in lines if l.startswith("Name:")), "?")
            out[int(tid)] = (name, sum(int(l.split()[1]) for l in lines if l.startswith(
                ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))))
        except OSError:
            continue
    return out


def _cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # utime, stime, cutime, cstime: fields 14-17, here counted after the name
    return sum(int(v) for v in fields[11:15]) / TICK


def sample(run):
    """{pid: (role, {tid: (name, switches)}, cpu seconds)}."""
    return {pid: (role, _switches(pid), _cpu_seconds(pid)) for pid, role in run.tree()}


def difference(before, after, seconds):
    """Per role and for the tree: (wake-ups per minute, CPU ms per second);
    and wake-ups per minute per "role/thread name"."""
    out, threads = {}, {}
    for pid, (role, switches, cpu) in after.items():
        role = role if role in ROLES else "other"
        _, switches0, cpu0 = before.get(pid, (role, {}, 0.0))
        # Thread by thread: one that ended meanwhile is left out, one that
        # began counts from zero.
        woke = 0
        for tid, (name, n) in switches.items():
            d = n - switches0.get(tid, (name, 0))[1]
            woke += d
            key = f"{role}/{name}"
            threads[key] = threads.get(key, 0) + d * 60 / seconds
        wakeups, ms = out.get(role, (0.0, 0.0))
        out[role] = (wakeups + woke * 60 / seconds,
                     ms + (cpu - cpu0) * 1000 / seconds)
    out["total"] = (sum(w for w, _ in out.values()), sum(c for _, c in out.values()))
    return out, threads


def one_run(paths, subject, seconds, settle):
    with launch(subject, paths) as run:
        run.wait_loaded()
        run.window()
        time.sleep(settle)
        a = sample(run)
        time.sleep(seconds)
        hidden, hidden_threads = difference(a, sample(run), seconds)
        run.show()
        time.sleep(min(settle, 3))
        b = sample(run)
        time.sleep(seconds)
        shown, shown_threads = difference(b, sample(run), seconds)
    return {"hidden": hidden, "open": shown,
            "threads": {"hidden": hidden_threads, "open": shown_threads}}


def measure(paths, subjects, seconds=60, settle=8, runs=1, log=print):
    """{subject: [run, ...]}, runs alternated between the subjects."""
    results = {s.key: [] for s in subjects}
    for i in range(runs):
        for subject in subjects:
            r = one_run(paths, subject, seconds, settle)
            results[subject.key].append(r)
            log(f"  idle run {i + 1}/{runs} {subject.key}: hidden {r['hidden']['total'][0]:.0f} "
                f"wake-ups/min, open {r['open']['total'][0]:.0f} wake-ups/min, "
                f"{r['open']['total'][1]:.1f} ms CPU/s")
    return results


def values(runs, moment, column, which):
    """One figure of every run: which 0 = wake-ups per minute, 1 = CPU ms/s."""
    return [r[moment][column][which] for r in runs if column in r[moment]]


def busiest_threads(subjects, results, top=6):
    """The threads that woke most, per subject and moment, from the last run."""
    lines = [" threads that woke most (wake-ups per minute, last run):"]
    for subject in subjects:
        for moment in ("hidden", "open"):
            threads = results[subject.key][-1]["threads"][moment]
            busiest = sorted(threads.items(), key=lambda kv: -kv[1])[:top]
            lines.append(f"  {subject.key:<12}{moment:<8}" +
                         ", ".join(f"{name} {n:.0f}" for name, n in busiest if n > 0))
    return lines


def report(subjects, results, seconds):
    runs = len(next(iter(results.values())))
    lines = [f"Idle: {seconds:g} s hidden (page settled), then {seconds:g} s with the window open; "
             f"median (min–max) of {runs} run(s)"]
    columns = (*ROLES, "other", "total")
    for which, title in ((0, "wake-ups per minute"), (1, "CPU ms per second")):
        lines.append(f" {title}:")
        lines.append(f"  {'':<12}{'':<8}" + "".join(f"{c:>21}" for c in columns))
        fmt = "{:.0f}" if which == 0 else "{:.1f}"
        for subject in subjects:
            for moment in ("hidden", "open"):
                cells = [spread(values(results[subject.key], moment, c, which), fmt)
                         for c in columns]
                lines.append(f"  {subject.key:<12}{moment:<8}" + "".join(f"{c:>21}" for c in cells))
    lines += busiest_threads(subjects, results)
    return "\n".join(lines)
