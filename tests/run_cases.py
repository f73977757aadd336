#!/usr/bin/env python3
"""Runs the program once for every case in cases.py and compares its bytes and exit status.

With --windows it expects what the Windows program writes: lines that end in CRLF, the
command interpreter's PAUSE text after the credit line, and standard input left where
reading stopped. Cases that need a closed descriptor, a directory or /dev/full run only
where the runner itself runs on POSIX; elsewhere they are reported as skipped.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

from cases import CASES

# The command interpreter's PAUSE text, in whatever language it speaks: one line, which
# Wine ends at the key and Windows with a line end.
WINDOWS_PAUSE = re.compile(rb"[^\r\n]+(?:\r\n)?")
SECONDS_PER_CASE = 60


def expected_bytes(text, windows):
    return (text.replace("\n", "\r\n") if windows else text).encode("ascii")


def runs_here(case):
    """Whether this host can give the case its streams: a closed descriptor, a directory
    opened for reading and /dev/full are POSIX's."""
    return os.name == "posix" or (case.stdin_from in ("pipe", "file") and not case.stdout_file)


def open_stdin(case, scratch):
    """The standard input of the case's run: a pipe (None), or an open descriptor."""
    if case.stdin_from == "pipe":
        return None
    if case.stdin_from == "closed":
        return -1
    path = case.stdin_from
    if path == "file":
        path = os.path.join(scratch, "stdin")
        with open(path, "wb") as file:
            file.write(case.stdin)
    return os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))


def run(case, command, windows, scratch):
    stdin_fd = open_stdin(case, scratch)
    stdout_target = open(case.stdout_file, "wb") if case.stdout_file else subprocess.PIPE
    try:
        # A group of its own, so that a run that hangs is ended whole, an emulator's
        # helpers included.
        with subprocess.Popen(
            command + list(case.args),
            stdin=subprocess.PIPE if stdin_fd is None else stdin_fd if stdin_fd >= 0 else None,
            preexec_fn=(lambda: os.close(0)) if stdin_fd == -1 else None,
            stdout=stdout_target,
            stderr=subprocess.PIPE,
            start_new_session=True,
        ) as process:
            try:
                stdout, stderr = process.communicate(case.stdin if stdin_fd is None else None, SECONDS_PER_CASE)
            except subprocess.TimeoutExpired:
                if hasattr(os, "killpg"):
                    os.killpg(process.pid, signal.SIGKILL)
                else:
                    process.kill()
                process.communicate()
                return [f"still running after {SECONDS_PER_CASE} s"]
        # The run shared the descriptor's offset: what is left is what the next reader gets.
        unread = os.read(stdin_fd, len(case.stdin) + 1) if case.stdin_from == "file" else None
    finally:
        if case.stdout_file:
            stdout_target.close()
        if stdin_fd is not None and stdin_fd >= 0:
            os.close(stdin_fd)
    stdout = stdout or b""
    problems = []

    want = expected_bytes(case.stdout, windows)
    if windows and case.stdout:
        rest = stdout[len(want):]
        if not stdout.startswith(want) or not WINDOWS_PAUSE.fullmatch(rest):
            problems.append(f"stdout {stdout!r}, want {want!r} then /{WINDOWS_PAUSE.pattern}/")
    elif stdout != want:
        problems.append(f"stdout {stdout!r}, want {want!r}")

    want = expected_bytes(case.stderr, windows)
    if stderr != want:
        problems.append(f"stderr {stderr!r}, want {want!r}")
    if process.returncode != case.status:
        problems.append(f"exit status {process.returncode}, want {case.status}")
    if case.unread is not None and not windows and unread != case.unread:
        problems.append(f"left {unread!r} to read, want {case.unread!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program")
    parser.add_argument("--emulator", action="append", default=[], help="run the program through this")
    parser.add_argument("--windows", action="store_true", help="expect the Windows program's output")
    options = parser.parse_args()

    command = options.emulator + [options.program]
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory() as scratch:
        for case in CASES:
            if not runs_here(case):
                print(f"skip {case.name} (POSIX only)")
                skipped += 1
                continue
            problems = run(case, command, options.windows, scratch)
            print(f"{'FAIL' if problems else 'ok  '} {case.name}")
            for problem in problems:
                print(f"     {problem}")
            failed += bool(problems)
            passed += not problems
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
