#!/usr/bin/env python3
"""Runs the program on a pseudo-terminal: the pause after the credit line, the keys that
end it, its signals and job control, and the terminal settings left exactly as found.
Every function named test_... is a case; every process a case starts leads a process
group of its own, which is killed when the case ends, pass or fail."""

import argparse
import fcntl
import multiprocessing
import os
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback
from typing import NamedTuple

import cases
from pty_session import Failure, Terminal, check, process_stat, processes, start

QUESTION = cases.QUESTION.encode()
CREDIT = cases.CREDIT.replace("\n", "\r\n").encode()

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument("program")
parser.add_argument("--preloadable", help="the program linked with the shared C library (default: the program)")
parser.add_argument("--slow-tcsetattr", required=True, help="the library that holds back the program's tcsetattr")
arguments = parser.parse_args()
PROGRAM = arguments.program
PRELOADABLE = arguments.preloadable or PROGRAM

# A key's parts typed this long apart or more are no test of the program's window for
# the rest of a key (100 ms): a run in which the machine made the test that late is
# tried again.
LATE = 0.09
TRIES = 5

opened = []  # (program, terminals), reaped and closed when the case ends
groups = []  # process groups the case started, killed when it ends
report_groups_to = None  # in a case's child process: the pipe that tells the parent of them


def own_group(leader):
    groups.append(leader)
    if report_groups_to is not None:
        os.write(report_groups_to, struct.pack("i", leader))


def end_case():
    while groups:
        try:
            os.killpg(groups.pop(), signal.SIGKILL)
        except ProcessLookupError:
            pass
    while opened:
        program, terminals = opened.pop()
        if program:
            program.wait(timeout=10)
        for terminal in set(terminals):
            terminal.close()


def run(stdio, **options):
    program = start([PROGRAM], stdio, **options)
    own_group(program.pid)  # a session of its own
    opened.append((program, [stdio, options.get("controlling", stdio)]))
    return program


def end(program):
    os.killpg(program.pid, signal.SIGKILL)
    program.wait(timeout=10)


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


def type_apart(terminal, parts, gap):
    """Types the parts `gap` seconds apart; tells whether no two came LATE or later."""
    last = None
    for part in parts:
        if last is not None:
            time.sleep(gap)
            if time.monotonic() - last >= LATE:
                return False
        last = time.monotonic()
        terminal.type(part)
    return True


def add_case(test):
    globals()[test.__name__] = test


def key_test(name, parts, gap=0.02):
    """One key press, sent as the terminal would send it: all of it ends the pause, and
    nothing of it is left for the shell."""

    def test():
        for _ in range(TRIES):
            program, terminal, found = run_to_pause()
            if type_apart(terminal, parts, gap):
                break
            end(program)
        else:
            raise Failure(f"could not type the parts {gap} s apart in {TRIES} tries")
        ends_cleanly(program, terminal, found)
        left = terminal.left_to_read()
        check(left == b"\n", f"left on the terminal: {left!r}")

    test.__name__ = f"test_key_{name}"
    return test


KEYS = [
    ("letter", [b"q"]),
    ("c_caron", ["č".encode()]),
    ("euro", ["€".encode()]),
    ("arrow_up", [b"\x1b[A"]),
    ("arrow_up_in_two_parts", [b"\x1b", b"[A"]),
    ("f1", [b"\x1bOP"]),
    ("f5", [b"\x1b[15~"]),
    ("pasted_word", [b"dobar dan"]),
    ("ctrl_s", [b"\x13"]),
]
for key, parts in KEYS:
    add_case(key_test(key, parts))
# A slow link, or a terminal that sends an escape sequence in pieces.
add_case(key_test("euro_in_three_parts_60_ms_apart", [bytes([byte]) for byte in "€".encode()], gap=0.06))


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


add_case(signal_test("ctrl_c", typed(b"\x03"), signal.SIGINT))
add_case(signal_test("ctrl_backslash", typed(b"\x1c"), signal.SIGQUIT))
# Every signal whose default action ends a program, and that can be caught.
ENDING_SIGNALS = [
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1",
    "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ",
    "SIGVTALRM", "SIGPROF", "SIGPOLL", "SIGPWR", "SIGSYS", "SIGEMT", "SIGRTMIN", "SIGRTMAX",
]  # fmt: skip
for name in ENDING_SIGNALS:
    if hasattr(signal, name):
        add_case(signal_test(name.lower(), sent(getattr(signal, name)), getattr(signal, name)))


def test_hang_up_ends_the_wait():
    """Under nohup, a closed terminal window ends the wait, and the line end after the
    question cannot be written."""
    program, terminal, _ = run_to_pause(preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    terminal.hang_up()
    program.wait(timeout=10)
    check(program.returncode == 1, f"exit status {program.returncode}, want 1")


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


def test_question_on_standard_output():
    program, terminal, found = run_to_pause(piped=("stderr",))
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)
    check(program.stderr.read() == b"", "the program wrote on standard error")


def test_pipe_without_reader_ends_by_sigpipe():
    """As in `parnost | head -n 1`: the verdict goes to a pipe whose reader has gone."""
    terminal = Terminal()
    program = run(terminal, piped=("stdout",))
    check(program.stdout.readline() == b"Upisi broj: \n", "no prompt on the pipe")
    program.stdout.close()
    terminal.type(b"5\n")
    program.wait(timeout=10)
    check(program.returncode == -signal.SIGPIPE, f"exit status {program.returncode}, want SIGPIPE")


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


add_case(piped_test("stdout"))
add_case(piped_test("stdin"))


# Job control, as a shell does it: a session leader whose process group is not orphaned
# (the kernel discards SIGTSTP for an orphaned one) runs the program as a foreground job.


def process_state(pid):
    """The state letter of /proc/PID/stat: T when stopped."""
    return process_stat(pid)[0].decode()


def child_of(parent):
    for pid, its_parent, _ in processes():
        if its_parent == parent:
            return pid
    raise Failure(f"process {parent} has no child")


def bytes_read(pid):
    with open(f"/proc/{pid}/io", "rb") as io:
        return int(io.read().split(b"rchar:")[1].split()[0])


def wait_until(condition, what, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, f"waited {seconds} s for {what}")
        time.sleep(0.01)


class Shell:
    """This process as a shell with job control: it leads a session on a terminal of its
    own, takes the terminal back while a job is stopped, and then puts back its settings."""

    def __init__(self):
        os.setsid()
        self.terminal = Terminal()
        self.settings = self.terminal.settings()
        fcntl.ioctl(self.terminal.slave, termios.TIOCSCTTY, 0)
        opened.append((None, [self.terminal]))
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)

    def take_terminal_back(self):
        os.tcsetpgrp(self.terminal.slave, os.getpgrp())
        termios.tcsetattr(self.terminal.slave, termios.TCSANOW, self.settings)

    def change_settings(self):
        """As `stty -ixon` at the shell's prompt does."""
        self.settings[0] &= ~termios.IXON
        termios.tcsetattr(self.terminal.slave, termios.TCSANOW, self.settings)


class Job:
    """The program run as the shell's foreground job by `command`: the program itself, or
    a wrapper that runs it as its child in the same process group."""

    def __init__(self, shell, command=(PROGRAM,), ignored=()):
        self.shell, self.terminal = shell, shell.terminal

        def enter_foreground():
            os.setpgrp()
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
            os.tcsetpgrp(0, os.getpgrp())
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTTOU})
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            for signal_number in ignored:
                signal.signal(signal_number, signal.SIG_IGN)

        slave = self.terminal.slave
        self.process = subprocess.Popen(
            command, stdin=slave, stdout=slave, stderr=slave, preexec_fn=enter_foreground
        )
        own_group(self.process.pid)
        opened.append((self.process, []))
        answer_five(self.terminal)
        self.program = child_of(self.process.pid) if len(command) > 1 else self.process.pid
        still_waiting(self.process, self.terminal)

    def wait(self, stopped=True):
        """The job's next change: ('stopped', signal), ('exited', status) or ('killed', signal)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.process.pid, os.WNOHANG | (os.WUNTRACED if stopped else 0))
            if pid:
                if os.WIFSTOPPED(status):
                    return "stopped", os.WSTOPSIG(status)
                self.process.returncode = os.waitstatus_to_exitcode(status)  # reaped here
                if os.WIFSIGNALED(status):
                    return "killed", os.WTERMSIG(status)
                return "exited", os.WEXITSTATUS(status)
            time.sleep(0.02)
        raise Failure("the program did not stop or end")

    def stopped(self):
        return process_state(self.program) == "T"

    def to_foreground(self):
        os.tcsetpgrp(self.terminal.slave, self.process.pid)
        os.killpg(self.process.pid, signal.SIGCONT)

    def ends_by_key(self):
        self.terminal.read_rest()
        self.terminal.type(b"q")
        change = self.wait(stopped=False)
        check(change == ("exited", 0), f"after the key: {change}")
        rest = self.terminal.read_rest()
        check(rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end")
        check(self.terminal.settings() == self.shell.settings, "terminal settings changed")


def as_job_control_shell(test):
    """Runs the test in a child process of its own that becomes a session leader; the
    process groups it starts are ended with it."""

    def run_in_child():
        report, report_groups = os.pipe()
        child = os.fork()
        if child == 0:
            global report_groups_to
            os.close(report)
            report_groups_to = report_groups
            del groups[:], opened[:]
            code = 1
            try:
                try:
                    test(Shell())
                finally:
                    # Closing its terminal hangs up the session it leads.
                    signal.signal(signal.SIGHUP, signal.SIG_IGN)
                    end_case()
                code = 0
            except Failure as problem:
                print(f"     {problem}")
            except BaseException:
                traceback.print_exc()
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(code)
        os.close(report_groups)
        own_group(child)
        try:
            deadline = time.monotonic() + 120
            while not (ended := os.waitpid(child, os.WNOHANG))[0] and time.monotonic() < deadline:
                time.sleep(0.05)
            if not ended[0]:
                os.killpg(child, signal.SIGKILL)
                ended = os.waitpid(child, 0)
                raise Failure("the case did not end in 120 s")
            check(os.waitstatus_to_exitcode(ended[1]) == 0, "see above")
        finally:
            with os.fdopen(report, "rb") as reported:
                for (leader,) in struct.iter_unpack("i", reported.read()):
                    own_group(leader)

    run_in_child.__name__ = test.__name__
    return run_in_child


class Way(NamedTuple):
    """A way of running the program as a job, and what happens to it meanwhile."""

    command: tuple = (PROGRAM,)
    extra_sigcont: bool = False
    changed_while_stopped: bool = False
    # Continued in the background first, it stops again, as a job that wants its terminal.
    through_bg: bool = False
    # The shell takes the terminal back before the program has put its settings back.
    slowed: bool = False


# The wrapper runs the program as its child: `exit $?` after it keeps a shell from
# running it in its own place.
UNDER_SH = ("sh", "-c", '"$0"; exit $?')
SLOWED = ("sh", "-c", 'LD_PRELOAD="$1" ASAN_OPTIONS="$2" "$0"; exit $?')
# A preloaded library comes before the sanitizers' runtime.
ASAN_OPTIONS = f"{os.environ.get('ASAN_OPTIONS', '')}:verify_asan_link_order=0"
WAYS = {
    "as_a_job": Way(),
    "under_sh": Way(UNDER_SH + (PROGRAM,)),
    "with_an_extra_sigcont": Way(extra_sigcont=True),
    "with_settings_changed_while_stopped": Way(changed_while_stopped=True),
    "through_bg": Way(through_bg=True),
    "under_sh_losing_the_terminal_in_its_handler": Way(
        SLOWED + (PRELOADABLE, arguments.slow_tcsetattr, ASAN_OPTIONS), slowed=True
    ),
}


def ctrl_z_then_fg_test(name, way):
    """Ctrl-Z and fg, twice: each Ctrl-Z gives the terminal back and stops the program,
    each fg asks once and waits for a key, and one key ends the program."""

    @as_job_control_shell
    def test(shell):
        job = Job(shell, way.command)
        for stop in ("first", "second"):
            shell.terminal.read_rest()
            shell.terminal.type(b"\x1a")
            change = job.wait()
            check(change == ("stopped", signal.SIGTSTP), f"after the {stop} Ctrl-Z: {change}")
            if way.slowed:
                shell.take_terminal_back()
            wait_until(job.stopped, f"the program to stop after the {stop} Ctrl-Z")
            if not way.slowed:
                check(shell.terminal.settings() == shell.settings, "stopped with the terminal not as found")
                shell.take_terminal_back()
            if way.changed_while_stopped:
                shell.change_settings()
            if way.through_bg:
                os.killpg(job.process.pid, signal.SIGCONT)
                change = job.wait()
                check(change in (("stopped", signal.SIGTTIN), ("stopped", signal.SIGTTOU)), f"after bg: {change}")
                check(shell.terminal.settings() == shell.settings, "the terminal changed in the background")
            since = len(shell.terminal.shown)
            job.to_foreground()
            shell.terminal.read_until(QUESTION)
            if way.extra_sigcont:
                os.killpg(job.process.pid, signal.SIGCONT)
            still_waiting(job.process, shell.terminal)
            check(not job.stopped(), f"stopped again after the {stop} fg")
            shell.terminal.read_rest()
            shown = shell.terminal.shown[since:]
            check(shown.count(QUESTION) == 1, f"after the {stop} fg the terminal showed {shown!r}")
        job.ends_by_key()

    test.__name__ = f"test_ctrl_z_then_fg_{name}"
    return test


for way_name, way in WAYS.items():
    add_case(ctrl_z_then_fg_test(way_name, way))


@as_job_control_shell
def test_ctrl_z_just_after_a_key_still_waits_after_fg(shell):
    """Ctrl-Z while the rest of a key is awaited: after fg a new key is awaited."""
    for _ in range(TRIES):
        job = Job(shell)
        before = bytes_read(job.program)
        typed = time.monotonic()
        shell.terminal.type(b"q")
        wait_until(lambda: bytes_read(job.program) > before, "the program to read the key")
        shell.terminal.type(b"\x1a")
        if time.monotonic() - typed < LATE:
            break
        os.killpg(job.process.pid, signal.SIGKILL)
        job.wait(stopped=False)
        termios.tcsetattr(shell.terminal.slave, termios.TCSAFLUSH, shell.settings)
    else:
        raise Failure(f"could not type Ctrl-Z within {LATE} s of a key in {TRIES} tries")
    change = job.wait()
    check(change == ("stopped", signal.SIGTSTP), f"after Ctrl-Z: {change}")
    shell.take_terminal_back()
    job.to_foreground()
    shell.terminal.read_until(QUESTION)
    still_waiting(job.process, shell.terminal)
    job.ends_by_key()


@as_job_control_shell
def test_kill_while_stopped(shell):
    job = Job(shell)
    shell.terminal.type(b"\x1a")
    check(job.wait() == ("stopped", signal.SIGTSTP), "Ctrl-Z did not stop the program")
    os.tcsetpgrp(shell.terminal.slave, os.getpgrp())
    os.kill(job.program, signal.SIGTERM)
    os.kill(job.program, signal.SIGCONT)
    change = job.wait()
    check(change == ("killed", signal.SIGTERM), f"after kill: {change}")
    check(shell.terminal.settings() == shell.settings, "the shell's terminal settings changed")


@as_job_control_shell
def test_ignored_ctrl_z_stays_ignored(shell):
    job = Job(shell, ignored=(signal.SIGTSTP,))
    shell.terminal.type(b"\x1a")
    still_waiting(job.process, shell.terminal)
    job.ends_by_key()


def run_case(index):
    """Runs CASES[index] with everything it writes, its children's too, captured."""
    test = CASES[index]
    sys.stdout.flush()
    with tempfile.TemporaryFile() as captured:
        saved = os.dup(1)
        os.dup2(captured.fileno(), 1)
        try:
            test()
            verdict = f"ok   {test.__name__}"
        except (Failure, subprocess.TimeoutExpired) as problem:
            verdict = f"FAIL {test.__name__}: {problem}"
        except Exception:
            verdict = f"FAIL {test.__name__}:\n{traceback.format_exc()}"
        finally:
            end_case()
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
        captured.seek(0)
        return verdict, captured.read().decode(errors="replace")


# The cases mostly wait, each on terminals and in process groups of its own, so a few run
# side by side; on a small machine one at a time.
JOBS = max(1, min(4, (os.cpu_count() or 1) // 2))


def main():
    failed = 0
    with multiprocessing.get_context("fork").Pool(JOBS) as pool:
        for verdict, output in pool.imap(run_case, range(len(CASES))):
            print(verdict)
            if output:
                print(output, end="")
            failed += verdict.startswith("FAIL")
            sys.stdout.flush()
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


CASES = [test for name, test in globals().items() if name.startswith("test_") and callable(test)]

if __name__ == "__main__":
    sys.exit(main())
