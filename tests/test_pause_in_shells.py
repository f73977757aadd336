"""The pause as a person meets it in an interactive shell (dash, bash, and zsh, mksh and
busybox sh where installed), on a pseudo-terminal 80 columns wide, its screen read as a
terminal shows it: the program runs as the shell's job, and the shell takes the terminal
back when it ends.

At a person's speed, 0.4 s after the question (where a program whose window closes would
still drop a held Enter): Enter, then `ls -l` typed on at 50 and 120 ms a key, runs
`ls -l`; Escape, then `echo ...` begun 80 and 450 ms after it, runs that echo. Ctrl-Z and
Ctrl-C at the pause leave the question on a line of its own, with the shell's next line
straight after it and no empty line, whether the shell ends the line itself (bash, zsh;
all of them after Ctrl-C) or writes on (dash, mksh, busybox after Ctrl-Z); after `fg` one
key ends the program. A case that the machine made too late to test what it checks, the
program having read the answer only after the next key came or having been kept from
running past the rest of the Escape, is tried again (pty_session.tries)."""

import fcntl
import os
import shutil
import signal
import struct
import termios
import time

import pytest

import cases
from pty_session import TRIES, Terminal, process_stat, processes, start, tries, wait_until

QUESTION = cases.QUESTION
PROMPT = "prompt$ "
COLUMNS = 80
# Where a shell takes the terminal back, the rest of a key is awaited this long.
REST_OF_KEY = 0.04

SHELLS = {
    "dash": ["dash", "-i"],
    "bash": ["bash", "--norc", "--noprofile", "-i"],
    "zsh": ["zsh", "-f", "-i"],
    "mksh": ["mksh", "-i"],
    "busybox": ["busybox", "sh", "-i"],
}


@pytest.fixture(params=list(SHELLS))
def shell(request):
    if not shutil.which(SHELLS[request.param][0]):
        pytest.skip(f"{request.param} is not installed; apt-get install {request.param}")
    return request.param


class Screen:
    """The lines a terminal COLUMNS wide shows of what was written to it, as xterm shows
    them: a character written in the last column moves the cursor to the next line only
    with the character after it, and a carriage return before that keeps it on the line.
    Escape sequences are passed over. `wrapped` holds the rows that a line too long for
    the width went on to."""

    def __init__(self, shown):
        self.lines, row, column, wrap_due = [[]], 0, 0, False
        self.wrapped = set()
        at = 0
        while at < len(shown):
            byte = shown[at]
            at += 1
            if byte == 0x1B:
                at = self._past_escape(shown, at)
            elif byte == 0x0D:
                column, wrap_due = 0, False
            elif byte == 0x0A:
                row, wrap_due = row + 1, False
            elif byte == 0x08:
                column, wrap_due = max(0, column - 1), False
            elif 0x20 <= byte < 0x7F:
                if wrap_due:
                    row, column, wrap_due = row + 1, 0, False
                    self.wrapped.add(row)
                while len(self.lines) <= row:
                    self.lines.append([])
                line = self.lines[row]
                line.extend(" " * (column + 1 - len(line)))
                line[column] = chr(byte)
                if column == COLUMNS - 1:
                    wrap_due = True
                else:
                    column += 1
            while len(self.lines) <= row:
                self.lines.append([])
        self.lines = ["".join(line).rstrip() for line in self.lines]

    @staticmethod
    def _past_escape(shown, at):
        if at < len(shown) and shown[at] == ord("["):
            at += 1
            while at < len(shown) and not 0x40 <= shown[at] <= 0x7E:
                at += 1
            return at + 1
        if at < len(shown) and shown[at] == ord("]"):
            while at < len(shown) and shown[at] != 0x07:
                at += 1
            return at + 1
        while at < len(shown) and 0x20 <= shown[at] <= 0x2F:
            at += 1
        return at + 1


class Session:
    """An interactive shell leading a session on a terminal of its own, in `directory`."""

    def __init__(self, shell, directory):
        self.terminal = Terminal()
        fcntl.ioctl(self.terminal.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
        env = {"PATH": os.environ["PATH"], "HOME": str(directory), "TERM": "dumb", "PS1": PROMPT}
        self.shell = start(SHELLS[shell], self.terminal, env=env, cwd=directory)
        # Some shells set a prompt of their own, whatever the environment says; the
        # command as echoed does not show the prompt.
        self.terminal.type(b"PS1=prompt'$ '\r")
        self.terminal.read_until(PROMPT.encode())

    def start_program(self, program):
        """Runs the program as a job, answers its prompt, and returns its process id once
        it asks its question."""
        self.terminal.type(program.encode() + b"\n")
        self.terminal.read_until(b"Upisi broj: ")
        self.terminal.type(b"5\n")
        self.terminal.read_until(QUESTION.encode())
        return wait_until(lambda: next((pid for pid, parent, _ in processes() if parent == self.shell.pid), None),
                          "the program to start", 10)

    def end(self):
        if self.shell.returncode is not None:
            return
        for pid, _, session in processes():
            if session == self.shell.pid:
                os.kill(pid, signal.SIGKILL)
        self.shell.wait(timeout=10)
        self.terminal.close()


@pytest.fixture
def sessions(tmp_path):
    """sessions(shell): a new Session, ended with everything it started when the case ends."""
    started = []
    (tmp_path / "marker-ls").touch()

    def new(shell):
        started.append(Session(shell, tmp_path))
        return started[-1]

    yield new
    for session in started:
        session.end()


def has_read(pid, before):
    """Whether the process has read more than `before` bytes, or ended: it ends only once
    it has read its key."""
    try:
        with open(f"/proc/{pid}/io", "rb") as io:
            return int(io.read().split(b"rchar:")[1].split()[0]) > before
    except OSError:
        return True


def bytes_read(pid):
    with open(f"/proc/{pid}/io", "rb") as io:
        return int(io.read().split(b"rchar:")[1].split()[0])


def waited_to_run(pid):
    """How long the process has waited, ready, to be run, in seconds; 0 once it has ended."""
    try:
        with open(f"/proc/{pid}/schedstat", "rb") as schedstat:
            return int(schedstat.read().split()[1]) / 1e9
    except (OSError, IndexError):
        return 0.0


def running(pid):
    try:
        return process_stat(pid)[0] != b"Z"
    except OSError:
        return False


@pytest.mark.parametrize("gap", [0.05, 0.12], ids=lambda gap: f"{gap * 1000:g}_ms")
def test_enter_then_typed_on_reaches_the_shell(sessions, built_program, shell, gap):
    """Enter answers, and `ls -l` typed on at once after it, `gap` seconds a key, runs
    whole: a run in which the program had not read the Enter before the next key came, or
    the next key came more than 0.14 s after the Enter, is tried again."""
    for _ in tries():
        session = sessions(shell)
        program = session.start_program(built_program)
        time.sleep(0.4)
        before = bytes_read(program)
        session.terminal.type(b"\r")
        typed = time.monotonic()
        time.sleep(gap)
        answer_read = has_read(program, before)
        if answer_read and time.monotonic() - typed < 0.14:
            for key in b"ls -l\r":
                session.terminal.type(bytes([key]))
                time.sleep(gap)
            break
        session.end()
    else:
        pytest.fail(f"could not type on within 0.14 s of an Enter that the program had read in {TRIES} tries")
    shown = session.terminal.read_until(b"marker-ls", seconds=5)
    assert b"not found" not in shown, f"the shell did not get `ls -l` whole: {shown!r}"


@pytest.mark.parametrize("gap", [0.08, 0.45], ids=lambda gap: f"{gap * 1000:g}_ms")
def test_escape_then_a_letter_reaches_the_shell(sessions, built_program, shell, gap):
    """Escape answers, and a command begun `gap` seconds after it runs whole: the letter
    after Escape is no part of its key. A run in which the program was kept from running
    for so long that it could not have ended before the letter, or the letter came too
    late to be taken with Escape by a program that awaits its rest half a second, is tried
    again."""
    for _ in tries():
        session = sessions(shell)
        program = session.start_program(built_program)
        time.sleep(0.4)
        before = bytes_read(program)
        session.terminal.type(b"\x1b")
        typed = time.monotonic()
        wait_until(lambda: has_read(program, before), "the program to read Escape", 10, every=0.001)
        waited = waited_to_run(program)
        time.sleep(max(0, typed + gap - time.monotonic()))
        late = running(program) and waited_to_run(program) - waited > gap - REST_OF_KEY - 0.02
        if not late and time.monotonic() - typed < 0.49:
            session.terminal.type(b"echo esc-$((40+2))\r")
            break
        session.end()
    else:
        pytest.fail(f"the machine kept the program or the test from running in time in {TRIES} tries")
    shown = session.terminal.read_until(b"\nesc-42", seconds=5)
    assert b"not found" not in shown, f"the shell did not get the command whole: {shown!r}"


def lines_after_the_question(session):
    """The question's line and those after it, once the shell's prompt shows again."""
    session.terminal.read_until(PROMPT.encode())
    session.terminal.read_rest()
    screen = Screen(session.terminal.shown)
    lines = screen.lines
    question = max(at for at, line in enumerate(lines) if line.startswith(QUESTION.rstrip()))
    prompt = max(at for at, line in enumerate(lines) if line.startswith(PROMPT.rstrip()))
    # A shell's line longer than the width, such as "Stopped" with a long path to the
    # program, is one line of the shell's however many rows it takes; the question's line
    # is filled to the margin, so the row after it is no line of the question's.
    after = []
    for at in range(question, prompt + 1):
        if at in screen.wrapped and at - 1 > question:
            after[-1] += lines[at]
        else:
            after.append(lines[at])
    return after


# The keys that stop or end the job, and what the shell's line after the question begins with.
KEYS = {"ctrl_z": b"\x1a", "ctrl_c": b"\x03"}


@pytest.mark.parametrize("key", KEYS.values(), ids=list(KEYS))
def test_the_shells_lines_after_the_question(sessions, built_program, shell, key):
    """Stopped or ended at the pause, the program leaves the question on a line of its own
    with nothing after it, and the shell's lines follow with no empty line."""
    session = sessions(shell)
    session.start_program(built_program)
    time.sleep(0.4)
    session.terminal.type(key)
    lines = lines_after_the_question(session)
    assert lines[0] == QUESTION.rstrip(), f"the shell wrote on the question's line: {lines!r}"
    assert all(lines[1:]), f"an empty line after the question: {lines!r}"
    assert len(lines) == (3 if key == b"\x1a" else 2), f"the lines after the question: {lines!r}"
    if key == b"\x1a":
        session.terminal.type(b"fg\r")
        session.terminal.read_until(QUESTION.encode())
        time.sleep(0.2)
        session.terminal.type(b"q")
        lines = lines_after_the_question(session)
        assert lines == [QUESTION.rstrip(), PROMPT.rstrip()], f"after fg and a key: {lines!r}"


@pytest.fixture(scope="session")
def built_program(option):
    return os.path.abspath(option("program"))
