"""Memory of each subject's process tree: PSS counted among the tree's own
processes (vantrel-tree-pss), hidden once the page has loaded and settled,
and hidden again after one show. Runs alternate between the subjects so a
drift of the machine touches all of them alike."""
import subprocess
import time

from programs import ROLES, launch
from stats import spread


def tree_pss(paths, run):
    """{role: kB, "total": kB} counted within the tree, and the kernel's own
    PSS total beside it."""
    pids = [pid for pid, _ in run.tree()]
    roles = dict(run.tree())
    done = subprocess.run([paths.tree_pss, *map(str, pids)], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip())
    by_role, kernel = {}, 0
    for line in done.stdout.splitlines():
        pid, _name, group_kb, kernel_kb, _rss = line.split("\t")
        if pid == "total":
            by_role["total"] = float(group_kb)
            kernel = float(kernel_kb)
            continue
        role = roles.get(int(pid), "other")
        role = role if role in ROLES else "other"
        by_role[role] = by_role.get(role, 0) + float(group_kb)
    return by_role, kernel


def one_run(paths, subject, settle):
    with launch(subject, paths) as run:
        run.wait_loaded()
        run.window()
        time.sleep(settle)
        hidden, hidden_kernel = tree_pss(paths, run)
        run.show()
        time.sleep(min(settle, 3))
        run.hide()
        time.sleep(settle)
        shown, shown_kernel = tree_pss(paths, run)
    return {"hidden": hidden, "after_show": shown,
            "kernel_hidden": hidden_kernel, "kernel_after_show": shown_kernel}


def measure(paths, subjects, runs=3, settle=8, log=print):
    results = {s.key: [] for s in subjects}
    for i in range(runs):
        for subject in subjects:
            r = one_run(paths, subject, settle)
            results[subject.key].append(r)
            log(f"  memory run {i + 1}/{runs} {subject.key}: hidden {r['hidden']['total'] / 1024:.1f} MB, "
                f"after one show {r['after_show']['total'] / 1024:.1f} MB")
    return results


def mb(values_kb):
    return [v / 1024 for v in values_kb]


def report(subjects, results):
    lines = ["Memory: PSS within each tree, MB, median (min–max) of "
             f"{len(next(iter(results.values())))} runs"]
    header = f"  {'':<26}" + "".join(f"{r:>21}" for r in (*ROLES, "other", "total", "kernel PSS"))
    for moment, label in (("hidden", "hidden after start"), ("after_show", "after one show")):
        lines.append(f" {label}:")
        lines.append(header)
        for subject in subjects:
            runs = results[subject.key]
            cells = []
            for role in (*ROLES, "other", "total"):
                cells.append(spread(mb([r[moment].get(role, 0) for r in runs]), "{:.1f}"))
            cells.append(spread(mb([r["kernel_" + moment] for r in runs]), "{:.1f}"))
            lines.append(f"  {subject.key:<26}" + "".join(f"{c:>21}" for c in cells))
    keys = [s.key for s in subjects]
    if "ours" in keys and "floor" in keys:
        for moment, label in (("hidden", "hidden"), ("after_show", "after one show")):
            for base in ("floor", "floor-page"):
                if base not in keys:
                    continue
                diff = [o[moment]["total"] - f[moment]["total"]
                        for o, f in zip(results["ours"], results[base])]
                lines.append(f" ours − {base}, {label}: {spread(mb(diff), '{:+.1f}')} MB (run by run)")
    return "\n".join(lines)
