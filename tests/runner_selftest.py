#!/usr/bin/env python3
"""Runs run_cases.py on the fixture with each of its faults and checks that exactly the
cases the fault touches fail, in a whole report: a runner that stops making one of its
comparisons passes some fault, and a runner that crashes leaves no whole report."""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

from cases import CASES
from report import report
from run_cases import runs_here

# Each fault of fixture.cpp, the programs it applies to (the Windows program's input is
# not rewound, and only it has PAUSE), and the cases it must fail.
FAULTS = {
    "swapped_verdicts": ("both", lambda case: "Broj je" in case.stdout),
    "reworded_errors": ("both", lambda case: bool(case.stderr)),
    "success_on_failure": ("both", lambda case: case.status != 0),
    "input_not_left": ("posix", lambda case: bool(case.unread)),
    "no_pause": ("windows", lambda case: bool(case.stdout)),
    "line_before_pause": ("windows", lambda case: bool(case.stdout)),
}
VERDICT = re.compile(r"(ok  |FAIL|skip) (.+?)(?: \(POSIX only\))?")
SUMMARY = re.compile(r"(\d+) passed, (\d+) failed, (\d+) skipped")


def problems_of_report(fault, must_fail, done):
    """What is wrong with the runner's report on the fixture with `fault`."""
    if done.stderr:
        yield f"{fault}: the runner wrote to standard error:\n{done.stderr}"
    lines = done.stdout.splitlines()
    verdicts = {}
    for line in lines[:-1]:
        match = VERDICT.fullmatch(line)
        if match:
            verdicts.setdefault(match.group(2), []).append(match.group(1).strip())
        elif not line.startswith("     "):
            yield f"{fault}: the runner wrote {line!r}"
    summary = SUMMARY.fullmatch(lines[-1]) if lines else None
    if not summary:
        yield f"{fault}: the runner's report has no summary line:\n{done.stdout}"
        return
    runs = {case.name for case in CASES if runs_here(case)}
    want = {name: ["FAIL" if name in must_fail else "ok"] for name in runs}
    want.update({case.name: ["skip"] for case in CASES if case.name not in runs})
    for name in sorted(set(want) | set(verdicts)):
        if verdicts.get(name) != want.get(name):
            yield f"{fault}: case {name!r} reported {verdicts.get(name)}, want {want.get(name)}"
    counts = [int(count) for count in summary.groups()]
    want_counts = [len(runs) - len(must_fail), len(must_fail), len(CASES) - len(runs)]
    if counts != want_counts:
        yield f"{fault}: the summary says {lines[-1]!r}, want {want_counts} passed, failed, skipped"
    if done.returncode != (1 if must_fail else 0):
        yield f"{fault}: the runner's exit status is {done.returncode}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("fixture")
    parser.add_argument("--emulator", action="append", default=[], help="passed on to run_cases.py")
    parser.add_argument("--windows", action="store_true", help="the fixture is a Windows program")
    options = parser.parse_args()
    platform = "windows" if options.windows else "posix"
    runner = [sys.executable, "-B", os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_cases.py")]
    runner += [options.fixture] + [f"--emulator={emulator}" for emulator in options.emulator]
    runner += ["--windows"] if options.windows else []

    def check(fault):
        must_fail = {case.name for case in CASES if FAULTS[fault][1](case) and runs_here(case)}
        if not must_fail:
            return [f"{fault}: no case shows it"]
        done = subprocess.run(runner, capture_output=True, text=True, env=dict(os.environ, PARNOST_FAULT=fault))
        return list(problems_of_report(fault, must_fail, done))

    faults = [fault for fault, (where, _) in FAULTS.items() if where in ("both", platform)]
    with concurrent.futures.ThreadPoolExecutor() as pool:
        problems = [problem for found in pool.map(check, faults) for problem in found]
    return report(problems, f"the runner fails exactly the cases of each fault: {', '.join(faults)}")


if __name__ == "__main__":
    sys.exit(main())
