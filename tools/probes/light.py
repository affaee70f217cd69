"""The lightness probes: memory, idle wake-ups and CPU, start and click
times, for the floor program and the tray side by side. Run on a private
desktop by the tools/measure-* scripts; prints figures, asserts nothing.
Progress goes to standard error, the figures to standard output.

    light.py memory|idle|start|all --root DIR --build DIR [options]
"""
import argparse
import os
import sys
import time

import idle
import memory
import start
import summary
from programs import SUBJECTS, Paths


def log(text):
    print(text, file=sys.stderr, flush=True)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main(argv):
    parser = argparse.ArgumentParser(prog="light.py")
    parser.add_argument("probe", choices=["memory", "idle", "start", "all"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--subjects", default="floor,floor-page,ours",
                        help="any of floor, floor-page, ours, comma-separated; the idle "
                             "probe adds floor-pulse to floor")
    parser.add_argument("--runs", type=int, default=3, help="memory runs per subject")
    parser.add_argument("--settle", type=float, default=8,
                        help="seconds to let a page settle before measuring")
    parser.add_argument("--seconds", type=float, default=60,
                        help="length of each idle window, hidden and open")
    parser.add_argument("--idle-runs", type=int, default=1, help="idle runs per subject")
    parser.add_argument("--starts", type=int, default=10, help="starts per subject")
    parser.add_argument("--click-starts", type=int, default=3,
                        help="of the tray's starts, how many also time clicks")
    parser.add_argument("--shows", type=int, default=3, help="clicks per such start")
    args = parser.parse_args(argv)
    paths = Paths(args.root, args.build)
    subjects = [SUBJECTS[k] for k in args.subjects.split(",")]
    for program in (paths.tray, paths.floor, paths.fixture, paths.tree_pss):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build first")

    began = time.monotonic()
    load_before = load_average()

    def section(text):
        # Each probe's figures as soon as it is done: a later failure keeps them.
        print(text + "\n", flush=True)

    memory_results = idle_results = start_results = None
    if args.probe in ("memory", "all"):
        memory_results = memory.measure(paths, subjects, args.runs, args.settle, log)
        section(memory.report(subjects, memory_results))
    if args.probe in ("idle", "all"):
        # The tray's page repaints at the pulse's rhythm while it is open and
        # focused; the floor that repaints as often is the fair floor for that.
        idle_subjects = list(subjects)
        if SUBJECTS["floor"] in subjects and SUBJECTS["floor-pulse"] not in subjects:
            idle_subjects.insert(subjects.index(SUBJECTS["floor"]) + 1, SUBJECTS["floor-pulse"])
        idle_results = idle.measure(paths, idle_subjects, args.seconds, args.settle,
                                    args.idle_runs, log)
        section(idle.report(idle_subjects, idle_results, args.seconds))
    if args.probe in ("start", "all"):
        start_results = start.measure(paths, subjects, args.starts, args.click_starts, args.shows,
                                      log=log)
        section(start.report(subjects, start_results))
    if args.probe == "all":
        section(summary.table(memory_results, idle_results, start_results, args.seconds))
    section(f"load average {load_before} before, {load_average()} after; "
            f"{os.cpu_count()} CPUs; took {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
