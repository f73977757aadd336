"""The Windows program in a console as a person uses it: Wine gives it one on a
pseudo-terminal. The number is typed with Enter, the command interpreter's PAUSE holds
the console open, and one key ends the program; a second Enter pressed by reflex does
not. With a stream redirected, PAUSE still runs: it reads its key from standard input
and writes its text to standard output, and what is typed in the console is left for
the command interpreter.

The screen's text is read with Wine's cursor sequences taken out, and PAUSE must still
hold the console a second after its text shows, for a number, a number out of range and
letters. Keys typed ahead at once (`5`, Enter, Enter; `6`, Enter, `7`, Enter), and a
second Enter 30, 80, 150 and 250 ms after the first or as soon as the credit line shows,
must not answer PAUSE (a run in which the test typed more than 30 ms late is tried
again). Typed into cmd with a stream redirected: input from a file leaves a line typed
in the console for cmd's next `set /p`; output into a file gets the prompt, the result
and PAUSE's text, and PAUSE still waits for a key; input from a pipe left open keeps
PAUSE waiting through a key until the pipe's next byte. Each row runs in a console of its
own, side by side, and its process group is killed when the row ends."""

import os
import re
import signal
import termios
import time

import pytest

from cases import CREDIT, EVEN, NO_NUMBER, ODD, OUT_OF_RANGE, PROMPT, WINDOWS_PAUSE, expected_bytes
from pty_session import Terminal, start, wait_until

# Wine's console draws the screen with cursor and erase sequences between the text.
CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]")
PAUSE = "Press any key to continue..."


def plain(lines):
    """The lines without blanks at their ends, which Wine's console does not show."""
    return "\n".join(line.rstrip() for line in lines.split("\n"))


def screen_text(shown):
    """The text a person sees, without control sequences."""
    return plain(CONTROL_SEQUENCE.sub(b"", shown).decode("ascii", "replace").replace("\r", ""))


NUMBER_READ = PROMPT + "5\n" + ODD[len(PROMPT):]
# A second Enter typed by reflex: this long after the first (seconds), or as soon as the
# credit line shows.
CREDIT_SHOWN = "credit line shown"
# What is typed at once (\r is Enter), and a second Enter typed a moment later, if any;
# what the screen then shows: the line read echoed, the program's lines in the order
# written, then PAUSE; and the exit status after the key. Keys typed ahead of PAUSE, or
# within 300 ms of the result, must not answer it.
ROWS = [
    ("number", "5\r", None, NUMBER_READ, 0),
    ("out of range", "2147483648\r", None, PROMPT + "2147483648\n" + OUT_OF_RANGE + CREDIT, 1),
    ("letters", "abc\r", None, PROMPT + "abc\n" + NO_NUMBER + CREDIT, 1),
    ("typed ahead: Enter twice", "5\r\r", None, NUMBER_READ, 0),
    ("typed ahead: a second number", "6\r7\r", None, PROMPT + "6\n" + EVEN[len(PROMPT):], 0),
    ("second Enter 30 ms later", "5\r", 0.03, NUMBER_READ, 0),
    ("second Enter 80 ms later", "5\r", 0.08, NUMBER_READ, 0),
    ("second Enter 150 ms later", "5\r", 0.15, NUMBER_READ, 0),
    ("second Enter 250 ms later", "5\r", 0.25, NUMBER_READ, 0),
    ("second Enter as the credit line shows", "5\r", CREDIT_SHOWN, NUMBER_READ, 0),
]
# A second Enter typed this much later than meant is no test of the reflex time (300 ms):
# a run in which the machine made the test that late is tried again.
LATE = 0.03
TRIES = 5


@pytest.fixture
def console():
    """console(command, piped=()): `command` started in a Wine console on a new
    pseudo-terminal (the streams named in `piped` pipes), as (process, terminal). When
    the test ends, each one's process group (the console and the command interpreter
    that runs PAUSE are in it) is killed and its terminal closed."""
    started = []

    def open_console(command, **options):
        terminal = Terminal()
        process = start(command, terminal, **options)
        started.append((process, terminal))
        return process, terminal

    yield open_console
    for process, terminal in started:
        end(process)
        terminal.close()


@pytest.fixture
def program(option):
    return option("emulator") + [option("program")]


def end(process):
    if process.stdin:
        process.stdin.close()
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def screen_once_shown(terminal, text, seconds=60):
    """The screen's text once it shows `text` (anywhere: Wine may draw a line in parts)."""
    deadline = time.monotonic() + seconds
    while text not in (screen := screen_text(terminal.shown)):
        assert time.monotonic() < deadline, f"waited for {text!r}, the screen shows {screen!r}"
        terminal.read_rest(quiet=0.02)
    return screen


def wait_for_console_to_read(terminal):
    """Wine's console takes the terminal out of line mode when it starts reading keys;
    keys typed before that would be taken in line mode, Enter turned into a line feed."""
    wait_until(lambda: not terminal.settings()[3] & termios.ICANON, "the console to read the keyboard", 60)


def type_second_enter(terminal, then, first):
    """Types Enter `then` seconds after `first`, or as soon as the credit line shows;
    tells whether it came no more than LATE after its time."""
    if then == CREDIT_SHOWN:
        screen_once_shown(terminal, CREDIT.strip())
        due = time.monotonic()
    else:
        due = first + then
        time.sleep(max(0.0, due - time.monotonic()))
    terminal.type(b"\r")
    return time.monotonic() - due <= LATE


@pytest.mark.parametrize(("typed", "then", "want_screen", "want_status"), [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_console(console, program, typed, then, want_screen, want_status):
    for _ in range(TRIES):
        process, terminal = console(program)
        screen_once_shown(terminal, "Upisi broj:")
        wait_for_console_to_read(terminal)
        terminal.type(typed.encode())
        if then is None or type_second_enter(terminal, then, time.monotonic()):
            break
        end(process)
    else:
        pytest.fail(f"could not type the second Enter on time in {TRIES} tries")
    screen = screen_once_shown(terminal, PAUSE)
    want = plain(want_screen) + PAUSE
    assert screen.endswith(want), f"the screen shows {screen!r}, want it to end in {want!r}"
    time.sleep(1)
    assert process.poll() is None, "PAUSE did not keep the program running"
    terminal.type(b"x")
    status = process.wait(timeout=30)
    assert status == want_status, f"exit status {status}, want {want_status}"


def windows_path(path):
    """The path as the Windows program sees it, through Wine's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def test_console_input_kept_with_input_from_a_file(console, option, tmp_path):
    """With standard input from a file, PAUSE reads the file; a line typed in the console
    before is still there for the command interpreter afterwards."""
    number = tmp_path / "number.txt"
    number.write_bytes(b"12\r\n")
    line = f"set /p FIRST=first: & {windows_path(option('program'))} < {windows_path(number)}"
    line += " & set /p SECOND=second: & echo [!SECOND!]"
    process, terminal = console(option("emulator") + ["cmd", "/v:on", "/c", line])
    screen_once_shown(terminal, "first:")
    wait_for_console_to_read(terminal)
    # The command interpreter's first read takes one line; the second waits in the console.
    terminal.type(b"a\r7\r")
    # Were the second line dropped, the second read would wait for another.
    screen = screen_once_shown(terminal, "[7]", seconds=10).rstrip()
    want = plain("first:a\n" + EVEN + PAUSE + "second:7\n[7]")
    assert screen.endswith(want), f"the screen shows {screen!r}, want it to end in {want!r}"
    assert process.wait(timeout=30) == 0


def test_console_output_to_a_file(console, option, tmp_path):
    """parnost.exe > out.txt: the prompt, the result and PAUSE's text go into the file,
    none on the screen, and PAUSE still waits for a key typed in the console."""
    out = tmp_path / "out.txt"
    command = f"{windows_path(option('program'))} > {windows_path(out)}"
    process, terminal = console(option("emulator") + ["cmd", "/c", command])
    wait_for_console_to_read(terminal)
    terminal.type(b"5\r")
    want = expected_bytes(ODD, True)
    wait_until(lambda: out.exists() and len(out.read_bytes()) > len(want), "PAUSE's text in the file", 60)
    time.sleep(1)
    assert process.poll() is None, "PAUSE did not keep the program running"
    written = out.read_bytes()
    assert written.startswith(want) and WINDOWS_PAUSE.fullmatch(written[len(want):]), f"the file holds {written!r}"
    terminal.type(b"x")
    assert process.wait(timeout=30) == 0
    terminal.read_rest()
    screen = screen_text(terminal.shown)
    assert "Upisi" not in screen and "Broj" not in screen, f"the screen shows {screen!r}"


def test_console_input_from_an_open_pipe(console, program):
    """With standard input from a pipe that stays open, PAUSE waits for the pipe's next
    byte: a key typed in the console does not end it."""
    process, terminal = console(program, piped=("stdin",))
    process.stdin.write(b"5\r\n")
    process.stdin.flush()
    screen = screen_once_shown(terminal, PAUSE)
    assert screen.endswith(plain(ODD) + PAUSE), f"the screen shows {screen!r}"
    terminal.type(b"x")
    time.sleep(1)
    assert process.poll() is None, "PAUSE did not wait for the pipe"
    process.stdin.write(b"y")
    process.stdin.flush()
    assert process.wait(timeout=30) == 0
