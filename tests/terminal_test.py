#!/usr/bin/env python3
"""Runs the program on a pseudo-terminal: the pause after the credit line, its key, its
signals, and the terminal settings left exactly as they were found."""

import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import termios
import time

PAUSE_TEXT = b"Pritisnite bilo koju tipku za nastavak . . . "
CREDIT = b"Program napravio: Borven Dustel\r\n"
PROGRAM = sys.argv[1]
started = []  # (program, master, slave), ended and closed after each test


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def start(stdin_is_terminal=True, stdout_is_terminal=True):
    """Starts the program in a session of its own whose controlling terminal is a new pty."""
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    program = subprocess.Popen(
        [PROGRAM],
        stdin=slave if stdin_is_terminal else subprocess.PIPE,
        stdout=slave if stdout_is_terminal else subprocess.PIPE,
        stderr=slave,
        start_new_session=True,
        preexec_fn=take_terminal,
    )
    started.append((program, master, slave))
    return program, master, slave


def read_until(master, wanted, seen=b"", seconds=10):
    deadline = time.monotonic() + seconds
    while wanted not in seen:
        left = deadline - time.monotonic()
        check(left > 0, f"waited for {wanted!r}, saw {seen!r}")
        if select.select([master], [], [], left)[0]:
            try:
                seen += os.read(master, 4096)
            except OSError:  # the program has gone and closed the terminal
                check(False, f"waited for {wanted!r}, saw {seen!r}")
    return seen


def read_rest(master, program):
    program.wait(timeout=10)
    rest = b""
    while select.select([master], [], [], 0.2)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        rest += chunk
    return rest


def run_to_pause():
    program, master, slave = start()
    found = termios.tcgetattr(slave)
    seen = read_until(master, b"Upisi broj: \r\n")
    os.write(master, b"5\n")
    seen = read_until(master, PAUSE_TEXT, seen)
    check(
        seen.endswith(b"Broj je neparan\r\n" + CREDIT + PAUSE_TEXT),
        f"the pause text does not follow the credit line: {seen!r}",
    )
    time.sleep(0.3)
    check(program.poll() is None, "the program did not wait for a key")
    waiting = termios.tcgetattr(slave)
    lflag, cc = waiting[3], waiting[6]
    check(not lflag & (termios.ICANON | termios.ECHO), "line mode or echo still on during the wait")
    check(cc[termios.VMIN] == 1 and cc[termios.VTIME] == 0, f"VMIN/VTIME {cc[termios.VMIN]}/{cc[termios.VTIME]}")
    return program, master, slave, found


def test_key_ends_pause():
    program, master, slave, found = run_to_pause()
    os.write(master, b"q")
    rest = read_rest(master, program)
    check(program.returncode == 0, f"exit status {program.returncode}")
    check(rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end (no echo)")
    check(termios.tcgetattr(slave) == found, "terminal settings changed")


def signal_test(name, deliver, signal_number):
    def test():
        program, master, slave, found = run_to_pause()
        deliver(program, master)
        program.wait(timeout=10)
        check(program.returncode == -signal_number, f"{name}: exit status {program.returncode}")
        check(termios.tcgetattr(slave) == found, f"{name}: terminal settings not restored")

    test.__name__ = f"test_{name}_during_pause"
    return test


def typed(keys):
    return lambda program, master: os.write(master, keys)


def sent(signal_number):
    return lambda program, master: program.send_signal(signal_number)


def piped_test(name, stdin_is_terminal, stdout_is_terminal):
    def test():
        program, master, slave = start(stdin_is_terminal, stdout_is_terminal)
        if stdin_is_terminal:
            os.write(master, b"5\n")
            out, _ = program.communicate(timeout=10)
        else:
            out, _ = program.communicate(b"5\n", timeout=10)
            out = read_rest(master, program)
        check(program.returncode == 0, f"exit status {program.returncode}")
        check(PAUSE_TEXT not in out, f"pause text written: {out!r}")

    test.__name__ = f"test_no_pause_with_{name}"
    return test


TESTS = [
    test_key_ends_pause,
    signal_test("ctrl_c", typed(b"\x03"), signal.SIGINT),
    signal_test("ctrl_backslash", typed(b"\x1c"), signal.SIGQUIT),
    signal_test("sigterm", sent(signal.SIGTERM), signal.SIGTERM),
    signal_test("sighup", sent(signal.SIGHUP), signal.SIGHUP),
    piped_test("output_piped", stdin_is_terminal=True, stdout_is_terminal=False),
    piped_test("input_piped", stdin_is_terminal=False, stdout_is_terminal=True),
]


def main():
    failed = 0
    for test in TESTS:
        try:
            test()
            print(f"ok   {test.__name__}")
        except (Failure, subprocess.TimeoutExpired) as problem:
            print(f"FAIL {test.__name__}: {problem}")
            failed += 1
        finally:
            while started:
                program, master, slave = started.pop()
                if program.poll() is None:
                    program.kill()
                    program.wait()
                os.close(master)
                os.close(slave)
    print(f"{len(TESTS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
