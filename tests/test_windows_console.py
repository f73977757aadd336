"""The Windows program in a console as a person uses it: Wine gives it one on a
pseudo-terminal. The number is typed with Enter, the command interpreter's PAUSE holds
the console open, and one key ends the program."""

import os
import re
import signal
import termios
import time

import pytest

from cases import CREDIT, EVEN, NO_NUMBER, ODD, OUT_OF_RANGE, PROMPT
from pty_session import Terminal, start

# Wine's console draws the screen with cursor and erase sequences between the text.
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]")
PAUSE = "Press any key to continue..."


def plain(lines):
    """The lines without blanks at their ends, which Wine's console does not show."""
    return "\n".join(line.rstrip() for line in lines.split("\n"))


def screen_text(shown):
    """The text a person sees, without control sequences."""
    return plain(CONTROL_SEQUENCE.sub(b"", shown).decode("ascii", "replace").replace("\r", ""))


# What is typed at once (\r is Enter), and what the screen then shows: the line read
# echoed, the program's lines in the order written, then PAUSE; and the exit status
# after the key. Keys typed ahead of PAUSE must not answer it.
ROWS = [
    ("number", "5\r", PROMPT + "5\n" + ODD[len(PROMPT):], 0),
    ("out of range", "2147483648\r", PROMPT + "2147483648\n" + OUT_OF_RANGE + CREDIT, 1),
    ("letters", "abc\r", PROMPT + "abc\n" + NO_NUMBER + CREDIT, 1),
    ("typed ahead: Enter twice", "5\r\r", PROMPT + "5\n" + ODD[len(PROMPT):], 0),
    ("typed ahead: a second number", "6\r7\r", PROMPT + "6\n" + EVEN[len(PROMPT):], 0),
]


@pytest.fixture
def console(option):
    """console(): the program started in a Wine console on a new pseudo-terminal, as
    (program, terminal). When the test ends, its process group (the console and the
    command interpreter that runs PAUSE are in it) is killed and the terminal closed."""
    started = []

    def open_console():
        terminal = Terminal()
        program = start(option("emulator") + [option("program")], terminal)
        started.append((program, terminal))
        return program, terminal

    yield open_console
    for program, terminal in started:
        try:
            os.killpg(program.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        program.wait()
        terminal.close()


def wait_for_console_to_read(terminal, seconds=60):
    """Wine's console takes the terminal out of line mode when it starts reading keys;
    keys typed before that would be taken in line mode, Enter turned into a line feed."""
    deadline = time.monotonic() + seconds
    while terminal.settings()[3] & termios.ICANON:
        assert time.monotonic() < deadline, "the console never read the keyboard"
        time.sleep(0.05)


@pytest.mark.parametrize(("typed", "want_screen", "want_status"), [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_console(console, typed, want_screen, want_status):
    program, terminal = console()
    terminal.read_until(b"Upisi broj:", seconds=60)
    wait_for_console_to_read(terminal)
    terminal.type(typed.encode())
    terminal.read_until(PAUSE.encode(), seconds=60)
    screen = screen_text(terminal.shown)
    want = plain(want_screen) + PAUSE
    assert screen.endswith(want), f"the screen shows {screen!r}, want it to end in {want!r}"
    time.sleep(1)
    assert program.poll() is None, "PAUSE did not keep the program running"
    terminal.type(b"x")
    status = program.wait(timeout=30)
    assert status == want_status, f"exit status {status}, want {want_status}"
