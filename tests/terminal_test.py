#!/usr/bin/env python3
"""Runs the program on a pseudo-terminal: the pause after the credit line, the keys that
end it, its signals and job control, and the terminal settings left exactly as found."""

import fcntl
import os
import signal
import subprocess
import sys
import termios
import time
import traceback

from pty_session import Failure, Terminal, check, start

QUESTION = b"Pritisnite bilo koju tipku za nastavak . . . "
CREDIT = b"Program napravio: Borven Dustel\r\n"
PROGRAM = sys.argv[1]
opened = []  # (program, terminals), ended and closed after each test


def run(stdio, **options):
    program = start([PROGRAM], stdio, **options)
    opened.append((program, [stdio, options.get("controlling", stdio)]))
    return program


def still_waiting(program, terminal):
    """Checks that the program has not ended and waits for a key, in key mode."""
    time.sleep(0.3)
    check(program.poll() is None, "the program did not wait for a key")
    settings = terminal.settings()
    iflag, lflag, cc = settings[0], settings[3], settings[6]
    check(not lflag & (termios.ICANON | termios.ECHO), "line mode or echo on during the wait")
    check(not iflag & termios.IXON, "flow control takes Ctrl-S and Ctrl-Q during the wait")
    check(cc[termios.VMIN] == 1 and cc[termios.VTIME] == 0, f"VMIN/VTIME {cc[termios.VMIN]}/{cc[termios.VTIME]}")


def answer_five(terminal, typed_after=b""):
    """Answers the prompt; returns what the terminal showed up to the question."""
    terminal.read_until(b"Upisi broj: \r\n")
    terminal.type(b"5\n" + typed_after)
    shown = terminal.read_until(QUESTION)
    check(
        shown.endswith(b"Broj je neparan\r\n" + CREDIT + QUESTION),
        f"the question does not follow the credit line: {shown!r}",
    )


def run_to_pause(typed_after=b"", **options):
    terminal = Terminal()
    found = terminal.settings()
    program = run(terminal, **options)
    answer_five(terminal, typed_after)
    still_waiting(program, terminal)
    return program, terminal, found


def ends_cleanly(program, terminal, found, status=0):
    rest = terminal.read_rest()
    program.wait(timeout=10)
    check(program.returncode == status, f"exit status {program.returncode}, want {status}")
    check(rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end (no echo)")
    check(terminal.settings() == found, "terminal settings changed")


def key_test(name, *chunks):
    """One key press, sent as the terminal would send it: all of it ends the pause, and
    nothing of it is left for the shell."""

    def test():
        program, terminal, found = run_to_pause()
        for chunk in chunks:
            terminal.type(chunk)
            time.sleep(0.02)
        ends_cleanly(program, terminal, found)
        left = terminal.left_to_read()
        check(left == b"\n", f"left on the terminal: {left!r}")

    test.__name__ = f"test_key_{name}"
    return test


def test_keys_typed_before_the_question_do_not_answer_it():
    program, terminal, found = run_to_pause(typed_after=b"x")
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


def test_ignored_signal_stays_ignored():
    program, terminal, found = run_to_pause(preexec=lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN))
    program.send_signal(signal.SIGTERM)
    still_waiting(program, terminal)
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


def signal_test(name, deliver, signal_number):
    def test():
        program, terminal, found = run_to_pause()
        deliver(program, terminal)
        program.wait(timeout=10)
        check(program.returncode == -signal_number, f"{name}: exit status {program.returncode}")
        check(terminal.settings() == found, f"{name}: terminal settings not restored")

    test.__name__ = f"test_{name}_during_pause"
    return test


def typed(keys):
    return lambda program, terminal: terminal.type(keys)


def sent(signal_number):
    return lambda program, terminal: program.send_signal(signal_number)


def test_waits_on_the_terminal_of_its_streams():
    streams, controlling = Terminal(), Terminal()
    found_streams, found_controlling = streams.settings(), controlling.settings()
    program = run(streams, controlling=controlling)
    answer_five(streams)
    still_waiting(program, streams)
    check(controlling.settings() == found_controlling, "the controlling terminal's settings changed")
    streams.type(b"q")
    ends_cleanly(program, streams, found_streams)
    check(controlling.read_rest() == b"", "the program wrote on the controlling terminal")
    check(controlling.settings() == found_controlling, "the controlling terminal's settings changed")


def piped_test(stream):
    def test():
        terminal = Terminal()
        program = run(terminal, piped=(stream,))
        if stream == "stdin":
            program.communicate(b"5\n", timeout=10)
            out = terminal.read_rest()
        else:
            terminal.type(b"5\n")
            out, _ = program.communicate(timeout=10)
        check(program.returncode == 0, f"exit status {program.returncode}")
        check(QUESTION not in out, f"question asked: {out!r}")

    test.__name__ = f"test_no_pause_with_{stream}_piped"
    return test


# Job control, as a shell does it: a session leader whose process group is not orphaned
# (the kernel discards SIGTSTP for an orphaned one) runs the program as a foreground job.


class Job:
    def __init__(self, ignored=()):
        os.setsid()
        self.terminal = Terminal()
        self.found = self.terminal.settings()
        fcntl.ioctl(self.terminal.slave, termios.TIOCSCTTY, 0)

        def enter_foreground():
            os.setpgrp()
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
            os.tcsetpgrp(0, os.getpgrp())
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTTOU})
            for signal_number in ignored:
                signal.signal(signal_number, signal.SIG_IGN)

        slave = self.terminal.slave
        self.program = subprocess.Popen(
            [PROGRAM], stdin=slave, stdout=slave, stderr=slave, preexec_fn=enter_foreground
        )
        # Like a shell, this one takes the terminal back while it is in the background.
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        answer_five(self.terminal)
        still_waiting(self.program, self.terminal)

    def wait(self, stopped=True):
        """The program's next change: ('stopped', signal), ('exited', status) or ('killed', signal)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.program.pid, os.WNOHANG | (os.WUNTRACED if stopped else 0))
            if pid:
                if os.WIFSTOPPED(status):
                    return "stopped", os.WSTOPSIG(status)
                self.program.returncode = os.waitstatus_to_exitcode(status)  # reaped here
                if os.WIFSIGNALED(status):
                    return "killed", os.WTERMSIG(status)
                return "exited", os.WEXITSTATUS(status)
            time.sleep(0.02)
        raise Failure("the program did not stop or end")

    def to_background(self):
        os.tcsetpgrp(self.terminal.slave, os.getpgrp())

    def to_foreground(self):
        os.tcsetpgrp(self.terminal.slave, self.program.pid)
        os.killpg(self.program.pid, signal.SIGCONT)


def as_job_control_shell(test):
    """Runs the test in a child process of its own that becomes a session leader."""

    def run_in_child():
        child = os.fork()
        if child == 0:
            code = 1
            try:
                test()
                code = 0
            except Failure as problem:
                print(f"     {problem}")
            except BaseException:
                traceback.print_exc()
            finally:
                sys.stdout.flush()
                os._exit(code)
        _, status = os.waitpid(child, 0)
        check(os.waitstatus_to_exitcode(status) == 0, "see above")

    run_in_child.__name__ = test.__name__
    return run_in_child


@as_job_control_shell
def test_ctrl_z_then_fg():
    job = Job()
    job.terminal.type(b"\x1a")
    change = job.wait()
    check(change == ("stopped", signal.SIGTSTP), f"after Ctrl-Z: {change}")
    check(job.terminal.settings() == job.found, "stopped with the terminal not as found")
    job.to_background()
    job.to_foreground()
    job.terminal.read_until(QUESTION)
    still_waiting(job.program, job.terminal)
    job.terminal.type(b"q")
    change = job.wait(stopped=False)
    check(change == ("exited", 0), f"after the key: {change}")
    rest = job.terminal.read_rest()
    check(rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end")
    check(job.terminal.settings() == job.found, "terminal settings changed")


@as_job_control_shell
def test_kill_while_stopped():
    job = Job()
    job.terminal.type(b"\x1a")
    check(job.wait() == ("stopped", signal.SIGTSTP), "Ctrl-Z did not stop the program")
    job.to_background()
    os.kill(job.program.pid, signal.SIGTERM)
    os.kill(job.program.pid, signal.SIGCONT)
    change = job.wait()
    check(change == ("killed", signal.SIGTERM), f"after kill: {change}")
    check(job.terminal.settings() == job.found, "the shell's terminal settings changed")


@as_job_control_shell
def test_ignored_ctrl_z_stays_ignored():
    job = Job(ignored=(signal.SIGTSTP,))
    job.terminal.type(b"\x1a")
    still_waiting(job.program, job.terminal)
    job.terminal.type(b"q")
    check(job.wait(stopped=False) == ("exited", 0), "the key did not end the program")
    check(job.terminal.settings() == job.found, "terminal settings changed")


TESTS = [
    key_test("letter", b"q"),
    key_test("c_caron", "č".encode()),
    key_test("euro", "€".encode()),
    key_test("arrow_up", b"\x1b[A"),
    key_test("arrow_up_in_two_parts", b"\x1b", b"[A"),
    key_test("f1", b"\x1bOP"),
    key_test("f5", b"\x1b[15~"),
    key_test("pasted_word", b"dobar dan"),
    key_test("ctrl_s", b"\x13"),
    test_keys_typed_before_the_question_do_not_answer_it,
    test_ignored_signal_stays_ignored,
    signal_test("ctrl_c", typed(b"\x03"), signal.SIGINT),
    signal_test("ctrl_backslash", typed(b"\x1c"), signal.SIGQUIT),
    signal_test("sigterm", sent(signal.SIGTERM), signal.SIGTERM),
    signal_test("sighup", sent(signal.SIGHUP), signal.SIGHUP),
    test_waits_on_the_terminal_of_its_streams,
    test_ctrl_z_then_fg,
    test_kill_while_stopped,
    test_ignored_ctrl_z_stays_ignored,
    piped_test("stdout"),
    piped_test("stdin"),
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
            while opened:
                program, terminals = opened.pop()
                if program.poll() is None:
                    program.kill()
                    program.wait()
                for terminal in set(terminals):
                    terminal.close()
        sys.stdout.flush()
    print(f"{len(TESTS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
