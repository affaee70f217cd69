"""The lightness probes: memory, idle wake-ups and CPU, start and click
times, for the floor program and the tray side by side. Run on a private
desktop by the tools/measure-* scripts; prints figures, asserts nothing.

    light.py memory|idle|start|all [--runs N] [--seconds N] [--starts N]
             [--subjects floor,floor-page,ours]
"""
import argparse
import os
import sys
import time

import idle
import memory
import start
from programs import SUBJECTS, Paths


def log(text):
    print(text, file=sys.stderr, flush=True)


def main(argv):
    parser = argparse.ArgumentParser(prog="light.py")
    parser.add_argument("probe", choices=["memory", "idle", "start", "all"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--subjects", default="floor,floor-page,ours")
    parser.add_argument("--runs", type=int, default=3, help="memory runs per subject")
    parser.add_argument("--settle", type=float, default=8, help="seconds to let a page settle")
    parser.add_argument("--seconds", type=float, default=60, help="idle window, hidden and open")
    parser.add_argument("--starts", type=int, default=10, help="starts per subject")
    args = parser.parse_args(argv)
    paths = Paths(args.root, args.build)
    subjects = [SUBJECTS[k] for k in args.subjects.split(",")]
    for program in (paths.tray, paths.floor, paths.fixture, paths.tree_pss):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build first")
    began = time.monotonic()
    out = []
    if args.probe in ("memory", "all"):
        results = memory.measure(paths, subjects, args.runs, args.settle, log)
        out.append(memory.report(subjects, results))
    if args.probe in ("idle", "all"):
        results = idle.measure(paths, subjects, args.seconds, args.settle, log)
        out.append(idle.report(subjects, results, args.seconds))
    if args.probe in ("start", "all"):
        results = start.measure(paths, subjects, args.starts, log=log)
        out.append(start.report(subjects, results))
    print("\n\n".join(out))
    log(f"took {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
