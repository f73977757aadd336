"""The Windows program in a console as a person uses it: Wine gives it one on a
pseudo-terminal. The number is typed with Enter, the command interpreter's PAUSE holds
the console open, and one key ends the program; a second Enter pressed by reflex, a key
pressed before PAUSE's text is drawn and a key held down do not. Keys are timed from the
first Enter and from what the person sees; where the interpreter's start would hide
when PAUSE begins, a stand-in interpreter reached through COMSPEC
(doubles/pause_stand_in.cpp) shows PAUSE's text when the test says, and where Wine's
console would tell of a key's release with the key, a stand-in keyboard
(doubles/keyboard.cpp) writes key records as Windows' own console does. With a stream
redirected, PAUSE still runs: it reads its key from standard input and writes its text
to standard output, and what is typed in the console is left for the command
interpreter.

The screen's text is read with Wine's cursor sequences taken out, and PAUSE must still
hold the console a second after its text shows, for a number, a number out of range and
letters. Keys typed ahead at once (`5`, Enter, Enter; `6`, Enter, `7`, Enter), a second
Enter 5 to 250 ms after the first or as soon as the credit line shows, and Enter held
(repeating every 30 ms for a second) must not answer PAUSE; through the stand-in, a key
50 to 250 ms after the result, one after the 300 ms but before PAUSE's text, and with
output in a file one in the first 300 ms are dropped, and so are keys 100 and 50 ms
before a window 0.1 s slow draws PAUSE's text, while one 0.25 s after it answers.
Through the stand-in keyboard, an Enter held since the number (its first repeat after
250, 500 or 750 ms, as Windows' settings give it), a key pressed as PAUSE's text shows
and held, and Shift alone must not answer PAUSE. A row is tried again only for what the
machine did (a key typed more than 30 ms late, a key meant for the 300 ms typed after
PAUSE's text had shown, a console that took no key). Typed into cmd with a stream
redirected: input from a file leaves a line typed in the console for cmd's next
`set /p`; output into a file gets the prompt, the result and PAUSE's text, and PAUSE
still waits for a key; input from a pipe left open keeps PAUSE waiting through a key
until the pipe's next byte. Each row runs in a console of its own, side by side, and its
process group is killed when the row ends."""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import termios
import time

import pytest

from cases import CREDIT, EVEN, NO_NUMBER, ODD, OUT_OF_RANGE, PROMPT, WINDOWS_PAUSE, expected_bytes
from pty_session import TRIES, Failure, Terminal, start, tries, wait_until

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
# Keys typed after what was typed at once: a second Enter this long after the first
# (seconds), as a reflex; Enter held down, its repeats 30 ms apart for a second; or a
# second Enter as soon as the credit line shows.
CREDIT_SHOWN = "credit line shown"
HELD = [(0.03, b"\r")] * 33


def again_after(seconds):
    return [(seconds, b"\r")]


# What is typed at once (\r is Enter), the keys typed after it, if any; what the screen
# then shows: the line read echoed, the program's lines in the order written, then
# PAUSE; and the exit status after the key. Keys typed ahead of PAUSE, within 300 ms of
# the result, or while a key is held down, must not answer it.
ROWS = [
    ("number", "5\r", [], NUMBER_READ, 0),
    ("out of range", "2147483648\r", [], PROMPT + "2147483648\n" + OUT_OF_RANGE + CREDIT, 1),
    ("letters", "abc\r", [], PROMPT + "abc\n" + NO_NUMBER + CREDIT, 1),
    ("typed ahead: Enter twice", "5\r\r", [], NUMBER_READ, 0),
    ("typed ahead: a second number", "6\r7\r", [], PROMPT + "6\n" + EVEN[len(PROMPT):], 0),
    *((f"second Enter {ms} ms later", "5\r", again_after(ms / 1000), NUMBER_READ, 0)
      for ms in (5, 20, 30, 50, 80, 100, 150, 200, 250)),
    ("Enter held", "5\r", HELD, NUMBER_READ, 0),
    ("second Enter as the credit line shows", "5\r", CREDIT_SHOWN, NUMBER_READ, 0),
]
# A key typed this much later than meant is no test of the times that matter (the 300
# ms, a repeat's 30): a run in which the machine made the test that late is tried again
# (pty_session.tries), and so is one whose console took no key at all, as Wine's
# sometimes does as it starts.
LATE = 0.03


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
    """The screen's text once it shows `text` (anywhere: Wine may draw a line in parts);
    None if it has not after `seconds`."""
    deadline = time.monotonic() + seconds
    while text not in (screen := screen_text(terminal.shown)):
        if time.monotonic() >= deadline:
            return None
        terminal.read_rest(quiet=0.002)
    return screen


def shown(terminal, text, seconds=60):
    """The screen's text once it shows `text`; a failure after `seconds`."""
    screen = screen_once_shown(terminal, text, seconds)
    assert screen is not None, f"waited for {text!r}, the screen shows {screen_text(terminal.shown)!r}"
    return screen


def wait_for_console_to_read(terminal):
    """Wine's console takes the terminal out of line mode when it starts reading keys;
    keys typed before that would be taken in line mode, Enter turned into a line feed."""
    wait_until(lambda: not terminal.settings()[3] & termios.ICANON, "the console to read the keyboard", 60)


def type_on_time(terminal, keys, since, passed=lambda: False):
    """Types each (seconds, bytes) of `keys` that many seconds after the one before
    (the first after `since`); tells whether each came no more than LATE after its time
    and surely before what `passed()` tells of had happened: where it has happened by the
    time the key is written, the two cannot be told apart."""
    due = since
    on_time = True
    for seconds, key in keys:
        due += seconds
        time.sleep(max(0.0, due - time.monotonic()))
        on_time = on_time and not passed()
        terminal.type(key)
        on_time = on_time and time.monotonic() - due <= LATE and not passed()
    return on_time


def taken_by_the_console(terminal):
    """Waits until the console has read every byte typed: FIONREAD on the terminal
    counts what is still waiting for its reader."""
    wait_until(lambda: struct.unpack("i", fcntl.ioctl(terminal.slave, termios.FIONREAD, b"\0" * 4))[0] == 0,
               "the console to take the keys", 30, every=0.002)


@pytest.mark.parametrize(("typed", "keys", "want_screen", "want_status"), [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_console(console, program, typed, keys, want_screen, want_status):
    for _ in tries():
        process, terminal = console(program)
        shown(terminal, "Upisi broj:")
        wait_for_console_to_read(terminal)
        first = time.monotonic()
        terminal.type(typed.encode())
        if keys == CREDIT_SHOWN:
            on_time = screen_once_shown(terminal, CREDIT.strip(), 10) is not None
            on_time = on_time and type_on_time(terminal, again_after(0), time.monotonic())
        else:
            on_time = type_on_time(terminal, keys, first)
        if on_time and screen_once_shown(terminal, CREDIT.strip(), 10):
            break
        end(process)
    else:
        pytest.fail(f"in {TRIES} tries, the keys came late or the console took none")
    screen = shown(terminal, PAUSE)
    want = plain(want_screen) + PAUSE
    assert screen.endswith(want), f"the screen shows {screen!r}, want it to end in {want!r}"
    time.sleep(1)
    assert process.poll() is None, "PAUSE did not keep the program running"
    terminal.type(b"x")
    status = process.wait(timeout=30)
    assert status == want_status, f"exit status {status}, want {want_status}"


# Keys timed from what the person sees, with the program's PAUSE run by the stand-in
# interpreter: the result on the screen, or in the file that holds the output; PAUSE
# begun, the 300 ms over, its text held back until the console has taken the key and
# its input is empty again; PAUSE's text drawn by a slow window, SLOW_DRAWING seconds
# after it has reached the terminal (the test's own terminal draws it at once), as a
# terminal's window under Wine, or any on a busy machine, may draw it: a key pressed
# before then reaches the console after the text. Each row: the output in a file or
# not, what the key is timed from, how long after it (seconds), and whether the key
# answers PAUSE: the stand-in tells which key did.
RESULT = "result"
STARTED = "PAUSE started"
DRAWN = "PAUSE's text drawn late"
SLOW_DRAWING = 0.1
SEEN_ROWS = [
    *((f"a key {ms} ms after the result", False, RESULT, ms / 1000, False) for ms in (50, 150, 250)),
    ("a key after the 300 ms, before PAUSE's text", False, STARTED, 0, False),
    *((f"a key {ms} ms before a slow window draws PAUSE's text", False, DRAWN, -ms / 1000, False)
      for ms in (100, 50)),
    ("a key 0.25 s after a slow window draws PAUSE's text", False, DRAWN, 0.25, True),
    *((f"output in a file: a key {ms} ms after the result", True, RESULT, ms / 1000, False)
      for ms in (50, 150, 250)),
]


@pytest.mark.parametrize(("to_file", "seen", "then", "answers"), [row[1:] for row in SEEN_ROWS],
                         ids=[row[0] for row in SEEN_ROWS])
def test_key_timed_from_what_shows(console, option, tmp_path, to_file, seen, then, answers):
    signals = tmp_path / "signals"
    out = tmp_path / "out.txt"
    line = f"set COMSPEC={windows_path(option('pause_stand_in'))}& {windows_path(option('program'))}"
    if to_file:
        line += f" > {windows_path(out)}"
    environment = dict(os.environ, PAUSE_STAND_IN_DIR=windows_path(signals))

    def shows(text):
        if to_file:
            return out.exists() and text.encode() in out.read_bytes()
        terminal.read_rest(quiet=0)
        return text in screen_text(terminal.shown)

    def result_shown():
        return shows("Broj je neparan")

    def text_shown():
        return shows(PAUSE)

    for _ in tries():
        signals.mkdir()
        if seen != STARTED:
            (signals / "show").touch()
        process, terminal = console(option("emulator") + ["cmd", "/c", line], env=environment)
        if not to_file:
            shown(terminal, "Upisi broj:")
        wait_for_console_to_read(terminal)
        terminal.type(b"5\r")
        deadline = time.monotonic() + 10
        while not (took := result_shown()) and time.monotonic() < deadline:
            terminal.read_rest(quiet=0.002)
        if took:
            if seen == RESULT:
                # A key typed once PAUSE has started, or its text shows, is no key typed
                # in the 300 ms: the test saw the result late.
                on_time = type_on_time(terminal, [(then, b"d")], time.monotonic(),
                                       lambda: (signals / "started").exists() or text_shown())
            elif seen == STARTED:
                wait_until((signals / "started").exists, "the stand-in to start", 30, every=0.002)
                on_time = type_on_time(terminal, [(then, b"d")], time.monotonic())
                taken_by_the_console(terminal)
                (signals / "show").touch()
            else:
                shown(terminal, PAUSE)
                key = b"x" if answers else b"d"
                on_time = type_on_time(terminal, [(SLOW_DRAWING + then, key)], time.monotonic())
            if on_time:
                break
        end(process)
        shutil.rmtree(signals)
    else:
        pytest.fail(f"in {TRIES} tries, the key came late or the console took none")
    if answers:
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pytest.fail("the key typed once PAUSE's text was drawn did not answer it")
        assert status == 0, f"exit status {status}, want 0"
    else:
        wait_until((signals / "started").exists, "the stand-in to start", 30)
        if not to_file:
            shown(terminal, PAUSE)
        time.sleep(1)
        assert process.poll() is None, "the key answered PAUSE"
        terminal.type(b"x")
        assert process.wait(timeout=30) == 0
    key = (signals / "key").read_bytes()
    assert key == b"x", f"PAUSE took {key!r}, want the key typed after its text"


# Keys typed through the stand-in keyboard (doubles/keyboard.cpp), which tells of a key
# held down by its repeats alone and of its release only once it is let go, as a
# keyboard at Windows' own console does: Wine's console on a terminal tells of a release
# with every key. A key is held for its first repeat's delay (one of Windows' settings),
# then repeats every 33 ms for a second before it is let go; Shift alone answers
# nothing. Each row: the keyboard's steps, all of which must leave PAUSE waiting.
NUMBER_TYPED = ["=Upisi broj:", "0+5", "0-5", "0+enter"]


def held(first_repeat, key):
    return [f"{first_repeat}+{key}"] + ["33+" + key] * 30 + ["0-" + key]


KEYBOARD_ROWS = [
    *((f"Enter held since the number, first repeat after {ms} ms", NUMBER_TYPED + held(ms, "enter"))
      for ms in (250, 500, 750)),
    ("a key pressed as PAUSE's text shows and held, first repeat after 500 ms",
     NUMBER_TYPED + ["0-enter", "=" + PAUSE, "0+a"] + held(500, "a")),
    ("Shift alone 0.5 s after PAUSE's text",
     NUMBER_TYPED + ["0-enter", "=" + PAUSE, "500+shift", "100-shift"]),
]


@pytest.mark.parametrize("steps", [row[1] for row in KEYBOARD_ROWS], ids=[row[0] for row in KEYBOARD_ROWS])
def test_keys_that_do_not_answer(console, option, tmp_path, steps):
    late = tmp_path / "late.txt"
    command = option("emulator") + [option("keyboard"), windows_path(late), option("program"), *steps]
    for _ in tries():
        process, terminal = console(command)
        # The keyboard writes how late it was once it has taken its last step.
        wait_until(late.exists, "the keyboard to type its keys", 60, every=0.01)
        if max(map(int, late.read_text().split())) <= LATE * 1000:
            break
        end(process)
        late.unlink()
    else:
        pytest.fail(f"in {TRIES} tries, the keys came late")
    shown(terminal, PAUSE)
    time.sleep(1)
    assert process.poll() is None, "a repeat of the key held, or Shift, answered PAUSE"
    terminal.type(b"x")
    assert process.wait(timeout=30) == 0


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
    for _ in tries():
        process, terminal = console(option("emulator") + ["cmd", "/v:on", "/c", line])
        shown(terminal, "first:")
        wait_for_console_to_read(terminal)
        # The command interpreter's first read takes one line; the second waits in the console.
        terminal.type(b"a\r7\r")
        if screen_once_shown(terminal, "first:a", 10):
            break
        end(process)
    else:
        pytest.fail(f"in {TRIES} tries, the console took no key")
    # Were the second line dropped, the second read would wait for another.
    screen = shown(terminal, "[7]", seconds=10).rstrip()
    want = plain("first:a\n" + EVEN + PAUSE + "second:7\n[7]")
    assert screen.endswith(want), f"the screen shows {screen!r}, want it to end in {want!r}"
    assert process.wait(timeout=30) == 0


def test_console_output_to_a_file(console, option, tmp_path):
    """parnost.exe > out.txt: the prompt, the result and PAUSE's text go into the file,
    none on the screen, and PAUSE still waits for a key typed in the console."""
    out = tmp_path / "out.txt"
    command = f"{windows_path(option('program'))} > {windows_path(out)}"
    want = expected_bytes(ODD, True)
    for _ in tries():
        process, terminal = console(option("emulator") + ["cmd", "/c", command])
        wait_for_console_to_read(terminal)
        terminal.type(b"5\r")
        try:
            wait_until(lambda: out.exists() and len(out.read_bytes()) > len(want), "PAUSE's text in the file", 10)
            break
        except Failure:
            end(process)
    else:
        pytest.fail(f"in {TRIES} tries, the console took no key")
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
    screen = shown(terminal, PAUSE)
    assert screen.endswith(plain(ODD) + PAUSE), f"the screen shows {screen!r}"
    terminal.type(b"x")
    time.sleep(1)
    assert process.poll() is None, "PAUSE did not wait for the pipe"
    process.stdin.write(b"y")
    process.stdin.flush()
    assert process.wait(timeout=30) == 0
