"""The program on pseudo-terminals, as a person and a job-control shell drive it: the
pause after the credit line, the keys that end it, its signals and job control, and the
terminal settings left exactly as found. Every process a case starts leads a process
group of its own, which the `started` fixture kills when the case ends, pass or fail.

A letter, a pasted word, Ctrl-S, a lone Escape and `č` in two parts 150 ms apart each end
the pause whole, without echo, leaving nothing for the shell; keys typed before the
question do not answer it. What a key is and which key answers, in every case, are the
unit table's (`pause_keys.cpp`, test `pause.keys`); here is what needs a terminal. A paste
of 5,000 or 20,000 characters, more than the terminal holds at once, is taken whole,
leaving nothing for the shell, both where the program leads its terminal's session (the
window that closes) and as a shell's job; `12` and Control-D twice leave the verdict on
a line of its own. The pause as a job of real shells is test_pause_in_shells.py's. Every catchable
signal that ends a program ends it by that signal with the terminal as found, and one
ignored from the start stays ignored. Stopped and brought back with `fg`, twice, in each
way of running and stopping it (Ctrl-Z as a job, under `sh -c`, with an extra SIGCONT,
with settings changed or keys typed while stopped; through `bg`, also under `sh -c` and
with SIGTTOU ignored, where the whole job must stay stopped and the terminal untouched;
under `sh -c` with `tcsetattr` held back by doubles/slow_tcsetattr.cpp, so that the
shell takes the terminal back in the middle of the handler; `kill -STOP`, also with keys
typed while stopped and with `kill -CONT` before `fg`; `kill -TTIN`, `kill -TTOU`), it
asks exactly once per `fg`, in key mode, is never left stopped, and ends on one key with
status 0. Ctrl-Z just after a UTF-8 lead byte or an Escape still waits after `fg`, past the
time the rest of that key was awaited, for a new key taken alone, and a key taken by another
reader between the wait and the read (doubles/pause_faults.cpp) leaves the wait
stoppable. Under `setsid -w`, Ctrl-C, Ctrl-Backslash and Ctrl-Z end the wait and a line typed next reaches the shell. `kill` while
stopped ends it. A hang-up ends it by SIGHUP, ten runs as a job and ten leading its
terminal's session, and with SIGHUP ignored with status 1. The question is written whole
when its write is interrupted or cut short, and a write that fails (EIO, ENOSPC, EAGAIN)
is told with status 1 after the key. Also: the question on standard output, SIGPIPE on a
pipe without reader, the streams on a terminal other than the controlling one, no pause
when a stream is piped.

The job-control cases run in a child process that leads a session of its own, as a shell
does (the `as_shell` fixture), whose groups end with the case. The cases mostly wait, so
they run four a core side by side, at most 16 (--waiting-cases). The test runs on the
host alone: under qemu-user, which stands between the program and its signals and
terminal calls, it would judge the emulator as much as the program (tried: every case
passes but the one for SIGRTMIN, which qemu keeps for itself, and the held-back
tcsetattr cannot reach a program run by the emulator), and its timing would be the
emulator's.

At a person's speed: a second Enter 20 or 250 ms after the number's, and Enter held down
(repeating first after a keyboard's delay of 500 ms and then every 33 ms, for a second),
leave the pause waiting, and a key a second after the question, Enter again after the
repeats, ends it; one Enter 600 ms after the number's, not repeated, ends it; `ls -l` and
Enter typed on at 50 ms a key after the answering Enter, a second after the question,
reach the next reader whole. Each such case measures when its writes returned and tries
again a run that the machine made too late to test the figure (REFLEX, REPEAT,
FIRST_REPEAT, REST_OF_KEY), never one that the program failed."""

import errno
import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time
import traceback
from typing import Callable, NamedTuple

import pytest

import cases
from pty_session import TRIES, Terminal, process_stat, processes, start, tries, wait_until

QUESTION = cases.QUESTION.encode()
RESTORE_FAILED = cases.RESTORE_FAILED.replace("\n", "\r\n").encode()
CREDIT = cases.CREDIT.replace("\n", "\r\n").encode()

# The program's figures where it leads its terminal's session, as the cases that `started`
# runs do: keys within REFLEX seconds of the result are dropped, and so is
# the same key again within REPEAT seconds of the last one dropped; within FIRST_REPEAT
# seconds of the result, Enter answers only once REPEAT seconds pass without another
# Enter; the rest of a key is awaited up to REST_OF_KEY seconds after each byte.
REFLEX, REPEAT, FIRST_REPEAT, REST_OF_KEY = 0.3, 0.15, 1.0, 0.5
# Where a shell takes the terminal back (a job's terminal), every key answers, and the
# rest of a key, or of a paste, is awaited this long.
REST_OF_KEY_IN_A_SHELL = 0.04
# A run in which the machine made the test type a key so late that it is no test of the
# figure it checks is tried again (pty_session.tries): the time each write returned is
# measured, and kept MARGIN short of the figure, for the program's own wake-up.
MARGIN = 0.03


class Built(NamedTuple):
    program: str
    preloadable: str  # the program linked with the shared C library, for preloaded doubles
    slow_tcsetattr: str
    pause_faults: str


@pytest.fixture(scope="session")
def built(option):
    return Built(*(option(name) for name in Built._fields))


# A preloaded library comes before the sanitizers' runtime.
ASAN_OPTIONS = f"{os.environ.get('ASAN_OPTIONS', '')}:verify_asan_link_order=0"


def troubled(built, fault):
    """The environment in which the preloadable program meets PARNOST_PAUSE_FAULT `fault`."""
    return {**os.environ, "LD_PRELOAD": built.pause_faults, "ASAN_OPTIONS": ASAN_OPTIONS, "PARNOST_PAUSE_FAULT": fault}


class Started:
    """What a case has started: process groups, killed when it ends, and programs and
    terminals, reaped and closed. Each group is also written to `report_to`, if given,
    for a process that must end them should this one be killed first."""

    def __init__(self, report_to=None):
        self.groups, self.programs, self.terminals = [], [], []
        self.report_to = report_to

    def own_group(self, leader):
        self.groups.append(leader)
        if self.report_to is not None:
            os.write(self.report_to, struct.pack("i", leader))

    def terminal(self):
        terminal = Terminal()
        self.terminals.append(terminal)
        return terminal

    def track(self, program):
        """Takes on a program that leads a process group of its own."""
        self.own_group(program.pid)
        self.programs.append(program)
        return program

    def run(self, command, stdio, **options):
        """`command` in a session of its own on the terminal `stdio` (see start)."""
        return self.track(start(command, stdio, **options))

    def end(self):
        for leader in self.groups:
            try:
                os.killpg(leader, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for program in self.programs:
            program.wait(timeout=10)
        for terminal in self.terminals:
            terminal.close()


@pytest.fixture
def started():
    case = Started()
    yield case
    case.end()


def end(program):
    os.killpg(program.pid, signal.SIGKILL)
    program.wait(timeout=10)


def still_waiting(program, terminal):
    """Checks that the program has not ended and waits for a key, in key mode, past the
    reflex time and the time a held key repeats."""
    time.sleep(REFLEX + 0.05)
    assert program.poll() is None, "the program did not wait for a key"
    settings = terminal.settings()
    iflag, lflag, cc = settings[0], settings[3], settings[6]
    assert not lflag & (termios.ICANON | termios.ECHO), "line mode or echo on during the wait"
    assert not iflag & termios.IXON, "flow control takes Ctrl-S and Ctrl-Q during the wait"
    assert cc[termios.VMIN] == 1 and cc[termios.VTIME] == 0, f"VMIN/VTIME {cc[termios.VMIN]}/{cc[termios.VTIME]}"


def answer_five(terminal, typed_after=b""):
    """Answers the prompt, and checks that the question follows the credit line."""
    terminal.read_until(b"Upisi broj: \r\n")
    terminal.type(b"5\n" + typed_after)
    shown = terminal.read_until(QUESTION)
    assert shown.endswith(b"Broj je neparan\r\n" + CREDIT + QUESTION), f"the question does not follow the credit line: {shown!r}"


def run_to_pause(started, built, typed_after=b"", path=None, **options):
    terminal = started.terminal()
    found = terminal.settings()
    program = started.run([path or built.program], terminal, **options)
    answer_five(terminal, typed_after)
    still_waiting(program, terminal)
    return program, terminal, found


def ends_cleanly(program, terminal, found, status=0):
    program.wait(timeout=10)
    rest = terminal.read_rest()
    assert program.returncode == status, f"exit status {program.returncode}, want {status}"
    assert rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end (no echo)"
    assert terminal.settings() == found, "terminal settings changed"


def type_apart(terminal, parts, gap, late):
    """Types the parts `gap` seconds apart; tells whether each came less than `late`
    seconds after the one before began to be typed. `gap` and `late` are also lists, of
    a figure for each part after the first."""
    gaps, lates = (figure if isinstance(figure, list) else [figure] * (len(parts) - 1) for figure in (gap, late))
    began = time.monotonic()
    terminal.type(parts[0])
    for part, gap, late in zip(parts[1:], gaps, lates):
        time.sleep(gap)
        before = time.monotonic()
        terminal.type(part)
        if time.monotonic() - began >= late:
            return False
        began = before
    return True


# Each key press as the terminal sends it, and how far apart its parts come: what a key is
# and which key answers are the unit table's (pause_keys.cpp); here, what needs the
# terminal: its UTF-8 flag, flow control, the clock that ends a lone Escape.
KEYS = {
    "letter": ([b"q"], 0.02),
    "pasted_word": ([b"dobar dan"], 0.02),
    "ctrl_s": ([b"\x13"], 0.02),
    # Only the start of an escape sequence: it ends the wait once no more of it comes.
    "escape": ([b"\x1b"], 0.02),
    # A slow link, or a terminal that sends a key in pieces.
    "c_caron_in_two_parts_150_ms_apart": ([b"\xc4", b"\x8d"], 0.15),
}


@pytest.mark.parametrize("parts, gap", KEYS.values(), ids=list(KEYS))
def test_key(started, built, parts, gap):
    """One key press: all of it ends the pause, and nothing of it is left for the shell."""
    for _ in tries():
        program, terminal, found = run_to_pause(started, built)
        if type_apart(terminal, parts, gap, late=REST_OF_KEY - 0.1):
            break
        end(program)
    else:
        pytest.fail(f"could not type the parts {gap} s apart in {TRIES} tries")
    ends_cleanly(program, terminal, found)
    left = terminal.left_to_read()
    assert left == b"\n", f"left on the terminal: {left!r}"


def paste(terminal, text):
    """Writes all of `text` as a terminal does a paste: as fast as the terminal takes it,
    which, once nothing reads it, is never."""
    os.set_blocking(terminal.master, False)
    try:
        deadline = time.monotonic() + 10
        while text:
            assert time.monotonic() < deadline, f"the terminal took no more of the paste, {len(text)} bytes short"
            if select.select([], [terminal.master], [], 0.5)[1]:
                try:
                    text = text[os.write(terminal.master, text):]
                except BlockingIOError:
                    time.sleep(0.01)
    finally:
        os.set_blocking(terminal.master, True)


PASTES = {"5000_characters": 5000, "20000_characters": 20000}


@pytest.mark.parametrize("length", PASTES.values(), ids=list(PASTES))
def test_paste_longer_than_the_terminal_holds_is_one_answer(started, built, length):
    """A paste longer than the terminal's input buffer (4 KB on Linux), which comes in as
    the program reads it, ends the pause whole: nothing of it is left for the shell."""
    program, terminal, found = run_to_pause(started, built)
    paste(terminal, b"echo pasted; " * (length // 13) + b"x" * (length % 13))
    ends_cleanly(program, terminal, found)
    left = terminal.left_to_read()
    assert left == b"\n", f"left on the terminal: {len(left) - 1} bytes, {left[:40]!r}..."


def pasted_as_a_job(shell, program, length):
    job = Job(shell, (program,))
    paste(shell.terminal, b"echo pasted; " * (length // 13) + b"x" * (length % 13))
    assert job.wait() == ("exited", 0), "the paste did not end the pause"
    shell.take_terminal_back()
    left = shell.terminal.left_to_read()
    assert left == b"\n", f"left for the shell: {len(left) - 1} bytes, {left[:40]!r}..."


@pytest.mark.parametrize("length", PASTES.values(), ids=list(PASTES))
def test_paste_as_a_job_is_one_answer(as_shell, built, length):
    """Where a shell takes the terminal back: nothing of a long paste reaches the shell."""
    as_shell(pasted_as_a_job, built.program, length)


def test_keys_typed_before_the_question_do_not_answer_it(started, built):
    program, terminal, found = run_to_pause(started, built, typed_after=b"x")
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


def start_to_prompt(started, built):
    terminal = started.terminal()
    found = terminal.settings()
    program = started.run([built.program], terminal)
    terminal.read_until(b"Upisi broj: \r\n")
    return program, terminal, found


def test_output_after_input_ended_mid_line_starts_a_line(started, built):
    """`12` and Control-D twice: the terminal shows the digits with no line end after
    them, and the verdict starts a line of its own."""
    program, terminal, found = start_to_prompt(started, built)
    terminal.type(b"12")
    terminal.read_until(b"12")
    for _ in range(2):
        time.sleep(0.1)
        terminal.type(b"\x04")
    shown = terminal.read_until(QUESTION)
    assert shown.endswith(b"12\r\nBroj je paran\r\n" + CREDIT + QUESTION), f"the terminal showed {shown!r}"
    still_waiting(program, terminal)
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


def answer_a_second_after_the_question(program, terminal, found, key=b"q"):
    """Checks that the program waits a second after its question, and that `key` then
    ends the pause at once."""
    terminal.read_until(QUESTION)
    time.sleep(1 - REFLEX - 0.05)
    still_waiting(program, terminal)
    terminal.type(key)
    ends_cleanly(program, terminal, found)


@pytest.mark.parametrize("gap", [0.02, 0.25], ids=lambda gap: f"{gap * 1000:g}_ms")
def test_second_enter_by_reflex_does_not_answer(started, built, gap):
    """A second Enter typed `gap` seconds after the number's, as by reflex, is dropped."""
    for _ in tries():
        program, terminal, found = start_to_prompt(started, built)
        # The pause begins only once the number has come, so the second Enter came at
        # most this long after it began.
        if type_apart(terminal, [b"5\n", b"\n"], gap, late=REFLEX - MARGIN):
            break
        end(program)
    else:
        pytest.fail(f"could not type the second Enter within {REFLEX - MARGIN} s in {TRIES} tries")
    answer_a_second_after_the_question(program, terminal, found)


# Enter held down after the number: how long after it the first repeat comes (GNOME's
# delay by default), and then how often it repeats; other delays are the unit table's.
HELD_ENTER = {"first_repeat_after_500_ms": (0.5, 0.033)}


@pytest.mark.parametrize("delay, rate", HELD_ENTER.values(), ids=list(HELD_ENTER))
def test_held_enter_does_not_answer(started, built, delay, rate):
    """Enter held down after the number, repeating first `delay` seconds after it and then
    every `rate` seconds for about a second, is dropped as long as it repeats; Enter
    pressed again after it ends the pause."""
    repeats = round(1 / rate)
    for _ in tries():
        program, terminal, found = start_to_prompt(started, built)
        # The pause begins only once the number has come, so the first repeat came at
        # most this long after it began.
        late = [FIRST_REPEAT - MARGIN] + [REPEAT - MARGIN] * (repeats - 1)
        if type_apart(terminal, [b"5\n"] + [b"\n"] * repeats, [delay] + [rate] * (repeats - 1), late):
            break
        end(program)
    else:
        pytest.fail(f"could not type the first repeat within {FIRST_REPEAT - MARGIN} s of the number and the "
                    f"rest within {REPEAT - MARGIN} s of each other in {TRIES} tries")
    answer_a_second_after_the_question(program, terminal, found, key=b"\n")


def test_enter_pressed_again_answers(started, built):
    """Enter pressed once more 600 ms after the number's, when a held key's first repeat
    could come, and not repeated, ends the pause: a run in which the program asked so late
    that the Enter came within the reflex time, or the Enter came only after the time of a
    first repeat, is tried again."""
    for _ in tries():
        program, terminal, found = start_to_prompt(started, built)
        typed = time.monotonic()
        terminal.type(b"5\n")
        terminal.read_until(QUESTION)
        asked = time.monotonic()
        time.sleep(max(0, typed + 0.6 - asked))
        pressed = time.monotonic()
        terminal.type(b"\n")
        if pressed - asked >= REFLEX and time.monotonic() - typed < FIRST_REPEAT - MARGIN:
            break
        end(program)
    else:
        pytest.fail(f"could not press Enter {REFLEX} s after the question and within {FIRST_REPEAT - MARGIN} s "
                    f"of the number in {TRIES} tries")
    ends_cleanly(program, terminal, found)


def test_keys_typed_on_after_the_answer_reach_the_shell(started, built):
    """Enter answers, and `ls -l` and Enter, typed on at 50 ms a key, are left whole for
    the shell: a run in which the program had not read the answer before the next key
    came, or the keys came 90 ms apart or more, is tried again."""
    for _ in tries():
        program, terminal, found = run_to_pause(started, built)
        # Earlier, Enter could be the first repeat of the number's, and would take a key
        # typed within REPEAT seconds after it along with it.
        time.sleep(FIRST_REPEAT - REFLEX)
        before = bytes_read(program.pid)
        terminal.type(b"\n")
        time.sleep(0.05)
        answer_read = bytes_read(program.pid) > before
        if answer_read and type_apart(terminal, [bytes([key]) for key in b"ls -l\n"], 0.05, late=0.09):
            break
        end(program)
    else:
        pytest.fail(f"could not type on at 50 ms a key in {TRIES} tries")
    program.wait(timeout=10)
    assert program.returncode == 0, f"exit status {program.returncode}"
    assert terminal.settings() == found, "terminal settings changed"
    left = terminal.left_to_read()
    assert left == b"ls -l\n", f"the shell read {left!r}"


def test_ignored_signal_stays_ignored(started, built):
    ignore_sigterm = lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN)  # noqa: E731
    program, terminal, found = run_to_pause(started, built, preexec=ignore_sigterm)
    program.send_signal(signal.SIGTERM)
    still_waiting(program, terminal)
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


def ends_by(program, terminal, found, signal_number):
    """Checks that the program ends by the signal, with the terminal as found and the
    question's line ended, so that the shell's next output starts on a line of its own."""
    program.wait(timeout=10)
    assert program.returncode == -signal_number, f"exit status {program.returncode}"
    assert terminal.settings() == found, "terminal settings not restored"
    rest = terminal.read_rest()
    assert rest == b"\r\n", f"after the question the program wrote {rest!r}, want only a line end"


# The keys that signal the foreground job, and their signals.
SIGNAL_KEYS = {"ctrl_c": (b"\x03", signal.SIGINT), "ctrl_backslash": (b"\x1c", signal.SIGQUIT)}


@pytest.mark.parametrize("key, signal_number", SIGNAL_KEYS.values(), ids=list(SIGNAL_KEYS))
def test_signal_key_during_pause(started, built, key, signal_number):
    program, terminal, found = run_to_pause(started, built)
    terminal.type(key)
    ends_by(program, terminal, found, signal_number)


# Every signal whose default action ends a program, and that can be caught.
ENDING_SIGNALS = [
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1",
    "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ",
    "SIGVTALRM", "SIGPROF", "SIGPOLL", "SIGPWR", "SIGSYS", "SIGEMT", "SIGRTMIN", "SIGRTMAX",
]  # fmt: skip


@pytest.mark.parametrize("name", [name for name in ENDING_SIGNALS if hasattr(signal, name)], ids=str.lower)
def test_signal_during_pause(started, built, name):
    signal_number = getattr(signal, name)
    program, terminal, found = run_to_pause(started, built)
    program.send_signal(signal_number)
    ends_by(program, terminal, found, signal_number)


def test_hang_up_ends_the_wait(started, built):
    """Under nohup, a closed terminal window ends the wait, and the line end after the
    question cannot be written."""
    ignore_sighup = lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)  # noqa: E731
    program, terminal, _ = run_to_pause(started, built, preexec=ignore_sighup)
    terminal.hang_up()
    program.wait(timeout=10)
    assert program.returncode == 1, f"exit status {program.returncode}, want 1"


@pytest.mark.parametrize("run", range(1, 11))
def test_hang_up_of_its_own_terminal_ends_it_by_sighup(started, built, run):
    """A closed terminal window ends a program that leads the terminal's session by
    SIGHUP, however the hang-up reaches it first, every time (see also the job's)."""
    program, terminal, _ = run_to_pause(started, built)
    terminal.hang_up()
    program.wait(timeout=10)
    assert program.returncode == -signal.SIGHUP, f"exit status {program.returncode}, want SIGHUP"


@pytest.mark.parametrize("fault", ["question_interrupted", "question_cut_short"], ids=["interrupted", "cut_short"])
def test_question_written_whole(started, built, fault):
    program, terminal, found = run_to_pause(started, built, path=built.preloadable, env=troubled(built, fault))
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)


@pytest.mark.parametrize("error", ["EIO", "ENOSPC", "EAGAIN"])
def test_question_unwritten_is_an_output_failure(started, built, error):
    """The wait goes on without its question; once a key ends it, the output failure is
    told and the status is 1."""
    terminal = started.terminal()
    found = terminal.settings()
    fault = f"question_failed={getattr(errno, error)}"
    program = started.run([built.preloadable], terminal, env=troubled(built, fault))
    terminal.read_until(b"Upisi broj: \r\n")
    terminal.type(b"5\n")
    terminal.read_until(CREDIT)
    still_waiting(program, terminal)
    terminal.type(b"q")
    rest = terminal.read_rest()
    program.wait(timeout=10)
    assert program.returncode == 1, f"exit status {program.returncode}, want 1"
    assert rest == b"Greska: ispis nije uspio\r\n", f"after the key the program wrote {rest!r}"
    assert terminal.settings() == found, "terminal settings changed"


# A restore that fails with EIO is a hang-up, and ends the program by SIGHUP before the
# line end; any other failure, or EIO with SIGHUP ignored, is told with status 1.
RESTORE_FAILURES = {
    "eio": ("EIO", False, -signal.SIGHUP, b""),
    "eio_with_sighup_ignored": ("EIO", True, 1, b"\r\n" + RESTORE_FAILED),
    "einval": ("EINVAL", False, 1, b"\r\n" + RESTORE_FAILED),
}


@pytest.mark.parametrize("error, sighup_ignored, status, shown", RESTORE_FAILURES.values(), ids=list(RESTORE_FAILURES))
def test_restore_that_fails_is_no_success(started, built, error, sighup_ignored, status, shown):
    """The person's settings, put back after the key, refused by the terminal
    (`doubles/pause_faults.cpp`)."""
    ignore_sighup = lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)  # noqa: E731
    fault = f"restore_failed={getattr(errno, error)}"
    program, terminal, _ = run_to_pause(
        started, built, path=built.preloadable, env=troubled(built, fault), preexec=ignore_sighup if sighup_ignored else None
    )
    terminal.type(b"q")
    program.wait(timeout=10)
    rest = terminal.read_rest()
    assert program.returncode == status, f"exit status {program.returncode}, want {status}"
    assert rest == shown, f"after the key the program wrote {rest!r}, want {shown!r}"


def test_waits_on_the_terminal_of_its_streams(started, built):
    streams, controlling = started.terminal(), started.terminal()
    found_streams, found_controlling = streams.settings(), controlling.settings()
    program = started.run([built.program], streams, controlling=controlling)
    answer_five(streams)
    still_waiting(program, streams)
    assert controlling.settings() == found_controlling, "the controlling terminal's settings changed"
    streams.type(b"q")
    ends_cleanly(program, streams, found_streams)
    assert controlling.read_rest() == b"", "the program wrote on the controlling terminal"
    assert controlling.settings() == found_controlling, "the controlling terminal's settings changed"


def test_question_on_standard_output(started, built):
    program, terminal, found = run_to_pause(started, built, piped=("stderr",))
    terminal.type(b"q")
    ends_cleanly(program, terminal, found)
    assert program.stderr.read() == b"", "the program wrote on standard error"


def test_pipe_without_reader_ends_by_sigpipe(started, built):
    """As in `parnost | head -n 1`: the verdict goes to a pipe whose reader has gone."""
    terminal = started.terminal()
    program = started.run([built.program], terminal, piped=("stdout",))
    assert program.stdout.readline() == b"Upisi broj: \n", "no prompt on the pipe"
    program.stdout.close()
    terminal.type(b"5\n")
    program.wait(timeout=10)
    assert program.returncode == -signal.SIGPIPE, f"exit status {program.returncode}, want SIGPIPE"


@pytest.mark.parametrize("stream", ["stdout", "stdin"])
def test_no_pause_with_a_stream_piped(started, built, stream):
    terminal = started.terminal()
    program = started.run([built.program], terminal, piped=(stream,))
    if stream == "stdin":
        program.communicate(b"5\n", timeout=10)
        out = terminal.read_rest()
    else:
        terminal.type(b"5\n")
        out, _ = program.communicate(timeout=10)
    assert program.returncode == 0, f"exit status {program.returncode}"
    assert QUESTION not in out, f"question asked: {out!r}"


# Job control, as a shell does it: a session leader whose process group is not orphaned
# (the kernel discards SIGTSTP for an orphaned one) runs the program as a foreground job.


def process_state(pid):
    """The state letter of /proc/PID/stat: T when stopped."""
    return process_stat(pid)[0].decode()


def child_of(parent):
    for pid, its_parent, _ in processes():
        if its_parent == parent:
            return pid
    raise AssertionError(f"process {parent} has no child")


def bytes_read(pid):
    with open(f"/proc/{pid}/io", "rb") as io:
        return int(io.read().split(b"rchar:")[1].split()[0])


class Shell:
    """This process as a shell with job control: it leads a session on a terminal of its
    own, takes the terminal back while a job is stopped, and then puts back its settings."""

    def __init__(self, started):
        os.setsid()
        self.started = started
        self.terminal = started.terminal()
        self.settings = self.terminal.settings()
        fcntl.ioctl(self.terminal.slave, termios.TIOCSCTTY, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        # Closing its terminal, as the case ends, hangs up the session it leads.
        signal.signal(signal.SIGHUP, lambda *_: None)

    def take_terminal_back(self, settings=None):
        os.tcsetpgrp(self.terminal.slave, os.getpgrp())
        termios.tcsetattr(self.terminal.slave, termios.TCSANOW, settings or self.settings)

    def own_settings(self):
        """Settings of its own for its prompt, as a shell's line editor takes them."""
        own = list(self.settings)
        own[3] &= ~(termios.ICANON | termios.ECHO)
        # As tcgetattr gives them without ICANON.
        own[6] = [ord(value) if index in (termios.VMIN, termios.VTIME) else value for index, value in enumerate(own[6])]
        return own

    def change_settings(self):
        """As `stty -ixon` at the shell's prompt does."""
        self.settings[0] &= ~termios.IXON
        termios.tcsetattr(self.terminal.slave, termios.TCSANOW, self.settings)


# Tells the process that ran a shell's session that the session ended all it started.
ALL_ENDED = 0


@pytest.fixture
def as_shell(started):
    """as_shell(steps, *arguments) runs steps(shell, *arguments) in a child process that is
    a Shell, and fails the case as the steps fail. Should the child be ended before it
    has ended its jobs, as when the case times out, the groups it told of are ended here."""
    children = []

    def run(steps, *arguments):
        reports, report_to = os.pipe()
        outcome, outcome_to = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reports)
            os.close(outcome)
            status = 1
            try:
                in_session = Started(report_to)
                try:
                    steps(Shell(in_session), *arguments)
                finally:
                    in_session.end()
                    os.write(report_to, struct.pack("i", ALL_ENDED))
                status = 0
            except BaseException:
                os.write(outcome_to, traceback.format_exc().encode())
            finally:
                os._exit(status)
        os.close(report_to)
        os.close(outcome_to)
        os.set_blocking(reports, False)
        children.append((child, reports))
        with open(outcome, "rb") as told:
            problem = told.read().decode(errors="replace")
        if problem:
            pytest.fail(problem, pytrace=False)

    yield run
    for child, reports in children:
        # Every process of its session, which leads the groups of its jobs.
        for pid, _, session in processes():
            if session == child:
                os.kill(pid, signal.SIGKILL)
        os.waitpid(child, 0)
        with open(reports, "rb") as reported:
            leaders = [leader for (leader,) in struct.iter_unpack("i", reported.read() or b"")]
        if ALL_ENDED not in leaders:
            for leader in leaders:
                started.own_group(leader)


class Job:
    """The program run as the shell's foreground job by `command`: the program itself, or
    a wrapper that runs it as its child in the same process group."""

    def __init__(self, shell, command, ignored=(), blocked=(), env=None):
        self.shell, self.terminal = shell, shell.terminal

        def enter_foreground():
            os.setpgrp()
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
            os.tcsetpgrp(0, os.getpgrp())
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTTOU})
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            for signal_number in ignored:
                signal.signal(signal_number, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, blocked)

        slave = self.terminal.slave
        self.process = shell.started.track(
            subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, preexec_fn=enter_foreground, env=env)
        )
        answer_five(self.terminal)
        self.program = child_of(self.process.pid) if len(command) > 1 else self.process.pid
        # A wrapper such as setsid runs it in a group of its own.
        shell.started.own_group(os.getpgid(self.program))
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
        raise AssertionError("the program did not stop or end")

    def stopped(self):
        return process_state(self.program) == "T"

    def to_foreground(self, settings=None):
        """Brings the job to the foreground, first giving it `settings`, if given."""
        if settings:
            termios.tcsetattr(self.terminal.slave, termios.TCSANOW, settings)
        os.tcsetpgrp(self.terminal.slave, self.process.pid)
        os.killpg(self.process.pid, signal.SIGCONT)

    def asks_again_after_fg(self):
        """Brought to the foreground, the program asks again, waits in key mode, and one
        key ends it."""
        self.to_foreground()
        self.terminal.read_until(QUESTION)
        still_waiting(self.process, self.terminal)
        self.ends_by_key()

    def ends_by_key(self, key=b"q"):
        """Checks that one key ends the program with status 0, and that it writes nothing
        more after the question than the line end."""
        since = len(self.terminal.shown)
        self.terminal.type(key)
        change = self.wait()
        assert change == ("exited", 0), f"after the key: {change}"
        self.terminal.read_rest()
        rest = self.terminal.shown[since:]
        assert rest == b"\r\n", f"after the key the program wrote {rest!r}, want only a line end"
        assert self.terminal.settings() == self.shell.settings, "terminal settings changed"


# The wrapper runs the program as its child: `exit $?` after it keeps a shell from
# running it in its own place.
UNDER_SH = ("sh", "-c", '"$0"; exit $?')
SLOWED = ("sh", "-c", 'LD_PRELOAD="$1" ASAN_OPTIONS="$2" "$0"; exit $?')


def alone(built):
    return (built.program,)


def under_sh(built):
    return UNDER_SH + (built.program,)


def slowed(built):
    return SLOWED + (built.preloadable, built.slow_tcsetattr, ASAN_OPTIONS)


class Way(NamedTuple):
    """A way of running the program as a job, and what happens to it meanwhile."""

    command: Callable = alone
    # Stopped by this signal, sent to the program alone, instead of by Ctrl-Z.
    sent: int = None
    ignored: tuple = ()
    # Started with these signals held off.
    blocked: tuple = ()
    extra_sigcont: bool = False
    changed_while_stopped: bool = False
    typed_while_stopped: bool = False
    # Continued in the background first, by `bg` (the whole job) or `kill -CONT` (the
    # program alone), the whole job stops again, as one that wants its terminal.
    continued_in_background_by: str = ""
    # The shell takes the terminal back before the program has put its settings back.
    slowed: bool = False
    # The shell puts settings of its own on the terminal while the job is stopped, and at
    # fg gives the job back those the terminal had when it stopped.
    shell_keeps_its_own: bool = False


WAYS = {
    "as_a_job": Way(),
    "under_sh": Way(under_sh),
    "with_an_extra_sigcont": Way(extra_sigcont=True),
    "with_settings_changed_while_stopped": Way(changed_while_stopped=True),
    "with_keys_typed_while_stopped": Way(typed_while_stopped=True),
    "through_bg": Way(continued_in_background_by="bg"),
    "through_bg_with_sigttou_ignored": Way(ignored=(signal.SIGTTOU,), continued_in_background_by="bg"),
    "under_sh_through_bg": Way(under_sh, continued_in_background_by="bg"),
    "under_sh_through_bg_with_sigttou_ignored": Way(
        under_sh, ignored=(signal.SIGTTOU,), continued_in_background_by="bg"
    ),
    "under_sh_losing_the_terminal_in_its_handler": Way(slowed, slowed=True),
    "under_sh_losing_the_terminal_to_a_shell_with_its_own_settings": Way(
        slowed, slowed=True, shell_keeps_its_own=True
    ),
    "with_sigcont_blocked": Way(blocked=(signal.SIGCONT,)),
    "through_bg_with_sigcont_blocked": Way(blocked=(signal.SIGCONT,), continued_in_background_by="bg"),
    "by_kill_stop": Way(sent=signal.SIGSTOP),
    "by_kill_stop_with_keys_typed_while_stopped": Way(sent=signal.SIGSTOP, typed_while_stopped=True),
    "by_kill_stop_then_kill_cont": Way(sent=signal.SIGSTOP, continued_in_background_by="kill -CONT"),
    "by_kill_ttin": Way(sent=signal.SIGTTIN),
    "by_kill_ttou": Way(sent=signal.SIGTTOU),
}


def stop_then_fg(shell, command, way):
    job = Job(shell, command, ignored=way.ignored, blocked=way.blocked)
    for stop in ("first", "second"):
        if way.sent:
            os.kill(job.program, way.sent)
        else:
            shell.terminal.type(b"\x1a")
        change = job.wait()
        assert change == ("stopped", way.sent or signal.SIGTSTP), f"after the {stop} stop: {change}"
        jobs_settings = shell.terminal.settings()
        shells_settings = shell.own_settings() if way.shell_keeps_its_own else shell.settings
        if way.slowed:
            shell.take_terminal_back(shells_settings)
        wait_until(job.stopped, f"the program to stop after the {stop} stop", 10, every=0.01)
        # SIGSTOP cannot be caught: the terminal stays in key mode until the shell puts its
        # own settings back.
        if not way.slowed and way.sent != signal.SIGSTOP:
            assert shell.terminal.settings() == shell.settings, "stopped with the terminal not as found"
        if not way.slowed:
            shell.take_terminal_back(shells_settings)
        assert shell.terminal.settings() == shells_settings, "the terminal changed once the shell had it back"
        if way.changed_while_stopped:
            shell.change_settings()
        if way.typed_while_stopped:
            shell.terminal.type(b"x")
            shell.terminal.read_until(b"x")  # echoed: the terminal has it
        if way.continued_in_background_by:
            since = len(shell.terminal.shown)
            if way.continued_in_background_by == "bg":
                os.killpg(job.process.pid, signal.SIGCONT)
            else:
                os.kill(job.program, signal.SIGCONT)
            change = job.wait()
            assert change in (("stopped", signal.SIGTTIN), ("stopped", signal.SIGTTOU)), f"after bg: {change}"
            wait_until(job.stopped, "the program to stop again in the background", 10, every=0.01)
            assert shell.terminal.settings() == shell.settings, "the terminal changed in the background"
            shell.terminal.read_rest()
            shown = shell.terminal.shown[since:]
            assert QUESTION not in shown, f"asked in the background: {shown!r}"
        since = len(shell.terminal.shown)
        job.to_foreground(jobs_settings if way.shell_keeps_its_own else None)
        shell.terminal.read_until(QUESTION)
        if way.extra_sigcont:
            os.killpg(job.process.pid, signal.SIGCONT)
        still_waiting(job.process, shell.terminal)
        assert not job.stopped(), f"stopped again after the {stop} fg"
        shell.terminal.read_rest()
        shown = shell.terminal.shown[since:]
        assert shown.count(QUESTION) == 1, f"after the {stop} fg the terminal showed {shown!r}"
    job.ends_by_key()


@pytest.mark.parametrize("way", WAYS.values(), ids=list(WAYS))
def test_stop_then_fg(as_shell, built, way):
    """Ctrl-Z, or a stop sent from outside, and fg, twice: each Ctrl-Z gives the terminal
    back and stops the program, each fg finds it in key mode, asking once and waiting for
    a key, and one key ends the program."""
    as_shell(stop_then_fg, way.command(built), way)


def ctrl_z_just_after_a_key(shell, program, begun):
    # A job's terminal goes back to its shell: the rest of a key is awaited only briefly.
    within = REST_OF_KEY_IN_A_SHELL - 0.015
    for _ in tries():
        job = Job(shell, (program,))
        before = bytes_read(job.program)
        typed = time.monotonic()
        shell.terminal.type(begun)
        wait_until(lambda: bytes_read(job.program) > before, "the program to read the key", 10, every=0.001)
        shell.terminal.type(b"\x1a")
        if time.monotonic() - typed < within:
            break
        os.killpg(job.process.pid, signal.SIGKILL)
        job.wait(stopped=False)
        termios.tcsetattr(shell.terminal.slave, termios.TCSAFLUSH, shell.settings)
    else:
        raise AssertionError(f"could not type Ctrl-Z within {within} s of a key in {TRIES} tries")
    change = job.wait()
    assert change == ("stopped", signal.SIGTSTP), f"after Ctrl-Z: {change}"
    shell.take_terminal_back()
    job.to_foreground()
    shell.terminal.read_until(QUESTION)
    # Past the time the rest of the key begun was awaited.
    time.sleep(REST_OF_KEY - REFLEX)
    still_waiting(job.process, shell.terminal)
    job.ends_by_key()
    shell.take_terminal_back()
    left = shell.terminal.left_to_read()
    assert left == b"\n", f"left on the terminal: {left!r}"


@pytest.mark.parametrize("begun", [b"\xc4", b"\x1b"], ids=["utf8_lead_byte", "escape"])
def test_ctrl_z_just_after_a_key_still_waits_after_fg(as_shell, built, begun):
    """Ctrl-Z while the rest of a key is awaited: after fg the key begun is gone, and a
    new key is awaited, past the time its rest would have been, and taken alone."""
    as_shell(ctrl_z_just_after_a_key, built.program, begun)


def kill_while_stopped(shell, program, sent):
    job = Job(shell, (program,))
    if sent:
        os.kill(job.program, sent)
    else:
        shell.terminal.type(b"\x1a")
    assert job.wait() == ("stopped", sent or signal.SIGTSTP), "the program did not stop"
    shell.take_terminal_back()
    shell.terminal.read_rest()  # the question's line, ended as the program stopped
    since = len(shell.terminal.shown)
    os.kill(job.program, signal.SIGTERM)
    os.kill(job.program, signal.SIGCONT)
    change = job.wait()
    assert change == ("killed", signal.SIGTERM), f"after kill: {change}"
    assert shell.terminal.settings() == shell.settings, "the shell's terminal settings changed"
    shell.terminal.read_rest()
    shown = shell.terminal.shown[since:]
    assert shown == b"", f"the program wrote {shown!r} on the shell's terminal"


@pytest.mark.parametrize("sent", [None, signal.SIGSTOP], ids=["ctrl_z", "kill_stop"])
def test_kill_while_stopped(as_shell, built, sent):
    """Ended while stopped, with the shell holding the terminal, the program leaves the
    terminal as the shell has it and writes nothing there, though SIGSTOP left its
    question on the screen."""
    as_shell(kill_while_stopped, built.program, sent)


def ignored_ctrl_z(shell, program):
    job = Job(shell, (program,), ignored=(signal.SIGTSTP,))
    shell.terminal.type(b"\x1a")
    still_waiting(job.process, shell.terminal)
    job.ends_by_key()


def test_ignored_ctrl_z_stays_ignored(as_shell, built):
    as_shell(ignored_ctrl_z, built.program)


def key_taken_by_another_reader(shell, built):
    job = Job(shell, (built.preloadable,), env=troubled(built, "taken_after_wait"))
    shell.terminal.type(b"q")
    still_waiting(job.process, shell.terminal)
    shell.terminal.type(b"\x1a")
    change = job.wait()
    assert change == ("stopped", signal.SIGTSTP), f"after Ctrl-Z: {change}"
    shell.take_terminal_back()
    job.asks_again_after_fg()


def test_key_taken_by_another_reader_leaves_the_wait_stoppable(as_shell, built):
    """A key that another reader of the terminal takes between the program's wait and its
    read (`doubles/pause_faults.cpp`): the program waits on, rather than in a read that
    holds off Ctrl-Z, stops on Ctrl-Z, and after fg asks again."""
    as_shell(key_taken_by_another_reader, built)


def keys_in_a_session_of_its_own(shell, program, key):
    job = Job(shell, ("setsid", "-w", program))
    job.ends_by_key(key)
    shell.take_terminal_back()
    shell.terminal.type(b"echo hello")
    left = shell.terminal.left_to_read()
    assert left == b"echo hello\n", f"the shell read {left!r}"


# The keys that signal the terminal's foreground job.
KEYS_THAT_SIGNAL = {"ctrl_c": b"\x03", "ctrl_backslash": b"\x1c", "ctrl_z": b"\x1a"}


@pytest.mark.parametrize("key", KEYS_THAT_SIGNAL.values(), ids=list(KEYS_THAT_SIGNAL))
def test_keys_that_signal_end_the_wait_on_a_terminal_not_its_own(as_shell, built, key):
    """Under `setsid -w`, the terminal is not the program's controlling terminal: a key
    that would signal only the wrapper ends the wait, and the program takes nothing typed
    after the wrapper has returned."""
    as_shell(keys_in_a_session_of_its_own, built.program, key)


def hang_up_at_the_pause(shell, program):
    job = Job(shell, (program,))
    shell.terminal.hang_up()
    change = job.wait(stopped=False)
    assert change == ("killed", signal.SIGHUP), f"after the hang-up: {change}"


@pytest.mark.parametrize("run", range(1, 11))
def test_hang_up_ends_the_job_by_sighup(as_shell, built, run):
    """A closed terminal window ends the program as a job by SIGHUP every time, though
    only the shell is sent SIGHUP, and may pass it on only after the program has seen
    the hang-up."""
    as_shell(hang_up_at_the_pause, built.program)
