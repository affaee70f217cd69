"""The one table of the lightness goals: floor, floor serving our page, the
tray and the goal, each figure with its spread, as Markdown."""
import idle
import start
from stats import median, span, spread

GOALS = {
    "pss_hidden": "≤ 188",
    "pss_after_show": "≤ 190",
    "cpu_open": "≤ 10 ms per second",
    "start": "≤ 500 ms median",
    "click": "≤ 150 ms",
}
COLUMNS = ("floor", "floor-page", "ours")


def _mb(runs, moment):
    return spread([r[moment]["total"] / 1024 for r in runs], "{:.1f}") if runs else "—"


def _ms(values):
    if not values:
        return "—"
    return f"{span(values)} ms, median {median(values):.0f}"


def table(memory=None, idle_results=None, starts=None, seconds=60):
    def cell(results, key, render):
        runs = (results or {}).get(key)
        return render(runs) if runs else "—"

    rows = []
    rows.append(["tree PSS hidden (MB)"] +
                [cell(memory, k, lambda r: _mb(r, "hidden")) for k in COLUMNS] +
                [GOALS["pss_hidden"]])
    rows.append(["tree PSS after one show (MB)"] +
                [cell(memory, k, lambda r: _mb(r, "after_show")) for k in COLUMNS] +
                [GOALS["pss_after_show"]])
    wakeups = {k: idle.values(idle_results[k], "hidden", "total", 0)
               for k in COLUMNS if idle_results and k in idle_results}
    floor_goal = (f"≤ floor + 5 (≤ {median(wakeups['floor']) + 5:.0f})" if wakeups.get("floor")
                  else "≤ floor + 5")
    rows.append([f"wake-ups per minute, hidden (whole tree, {seconds:g} s)"] +
                [spread(wakeups[k]) if wakeups.get(k) else "—" for k in COLUMNS] + [floor_goal])
    def cpu_open(runs):
        return spread(idle.values(runs, "open", "total", 1), "{:.1f}")

    cpu_cells = [cell(idle_results, k, cpu_open) for k in COLUMNS]
    pulse_floor = (idle_results or {}).get("floor-pulse")
    if pulse_floor:
        cpu_cells[0] = (f"{cpu_cells[0]} still; {cpu_open(pulse_floor)} stepping two dots "
                        "at the pulse's rhythm")
    rows.append(["CPU while the window is open and idle (ms per second)"] + cpu_cells +
                [GOALS["cpu_open"]])
    figures = start.figures(starts) if starts else {}
    start_cells = []
    click_cells = []
    for k in COLUMNS:
        f = figures.get(k, {})
        if f.get("item"):
            start_cells.append(_ms(f["item"]))
        elif f.get("mapped"):
            start_cells.append("exec → mapped " + _ms(f["mapped"]))
        else:
            start_cells.append("—")
        if f.get("first_click"):
            click_cells.append(f"{span(f['first_click'])} ms first, "
                               f"{span(f['later_clicks'])} after")
        else:
            click_cells.append("—")
    rows.append(["exec → item registered with the watcher"] + start_cells + [GOALS["start"]])
    rows.append(["click → first frame (page loaded while hidden)"] + click_cells +
                [GOALS["click"]])

    header = ["figure", "floor (minimal program)", "floor serving our page", "ours", "goal"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)
