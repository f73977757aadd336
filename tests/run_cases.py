#!/usr/bin/env python3
"""Runs the program once for every case in cases.py and compares its bytes and exit status.

On Windows the program's lines end in CRLF, and the command interpreter's PAUSE writes its
own text after the credit line: --crlf and --then describe that.
"""

import argparse
import re
import subprocess
import sys

from cases import CASES


def expected_bytes(text, crlf):
    return (text.replace("\n", "\r\n") if crlf else text).encode("ascii")


def run(case, command, options):
    stdout_target = open(case.stdout_file, "wb") if case.stdout_file else subprocess.PIPE
    try:
        done = subprocess.run(
            command + list(case.args),
            input=case.stdin,
            stdout=stdout_target,
            stderr=subprocess.PIPE,
            timeout=60,
        )
    finally:
        if case.stdout_file:
            stdout_target.close()
    stdout = done.stdout or b""
    problems = []

    want = expected_bytes(case.stdout, options.crlf)
    if options.then is not None and case.stdout:
        rest = stdout[len(want):]
        if not stdout.startswith(want) or not re.fullmatch(options.then.encode(), rest):
            problems.append(f"stdout {stdout!r}, want {want!r} then /{options.then}/")
    elif stdout != want:
        problems.append(f"stdout {stdout!r}, want {want!r}")

    want = expected_bytes(case.stderr, options.crlf)
    if done.stderr != want:
        problems.append(f"stderr {done.stderr!r}, want {want!r}")
    if done.returncode != case.status:
        problems.append(f"exit status {done.returncode}, want {case.status}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program")
    parser.add_argument("--emulator", action="append", default=[], help="run the program through this")
    parser.add_argument("--crlf", action="store_true", help="lines end in CRLF")
    parser.add_argument("--then", help="regular expression for what follows the program's own output")
    options = parser.parse_args()

    command = options.emulator + [options.program]
    failed = 0
    for case in CASES:
        problems = run(case, command, options)
        print(f"{'FAIL' if problems else 'ok  '} {case.name}")
        for problem in problems:
            print(f"     {problem}")
        failed += bool(problems)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
