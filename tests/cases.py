"""What the program writes for each input: one case a row (CASES), and `run`, which runs
the program on one and says what differs. test_cases.py makes each row a test.

With `windows`, `run` expects what the Windows program writes: lines that end in CRLF,
the command interpreter's PAUSE text after the credit line, and standard input left
where reading stopped."""

import contextlib
import os
import re
import signal
import subprocess
from typing import NamedTuple


class Case(NamedTuple):
    name: str
    stdin: bytes
    stdout: str
    stderr: str = ""
    status: int = 0
    args: tuple = ()
    stdout_file: str = ""  # write standard output to this file instead of a pipe
    stdin_from: str = "pipe"  # or "file" (stdin in a file that can be rewound), "far file" (the
    # same, its bytes past an offset no 32-bit number holds), "closed", a path
    unread: bytes = None  # from a file: what is left for the next reader


PROMPT = "Upisi broj: \n"
CREDIT = "Program napravio: Borven Dustel\n"
EVEN = PROMPT + "Broj je paran\n" + CREDIT
ODD = PROMPT + "Broj je neparan\n" + CREDIT
NO_VERDICT = PROMPT + CREDIT
NO_NUMBER = "Greska: niste upisali cijeli broj\n"
OUT_OF_RANGE = "Greska: broj mora biti izmedju -2147483648 i 2147483647\n"
READ_ERROR = "Greska: citanje nije uspjelo\n"
# What the pause on a POSIX terminal asks, with no line end.
QUESTION = "Pritisnite bilo koju tipku za nastavak . . . "
# Where the bytes of a "far file" begin: past 4 GiB, in a file that is sparse up to them.
FAR = 5 << 30
# Told only after the pause at a terminal, which no row of the table reaches.
RESTORE_FAILED = "Greska: postavke terminala nisu vracene\n"

CASES = [
    Case("odd", b"5\n", ODD),
    Case("zero", b"0\n", EVEN),
    Case("negative odd", b"-7\n", ODD),
    Case("negative even", b"-4\n", EVEN),
    Case("largest", b"2147483647\n", ODD),
    Case("smallest", b"-2147483648\n", EVEN),
    Case("plus sign", b"+8\n", EVEN),
    Case("minus zero", b"-0\n", EVEN),
    Case("leading zeros", b"000000000000000000000000000000000000000017\n", ODD),
    Case("blank lines first", b"\n\n\n   12\n", EVEN),
    Case("tabs and CRLF first", b"\r\n\t\r\n \t 9\r\n", ODD),
    Case("no line end", b"6", EVEN),
    Case("letters after", b"15abc\n", ODD),
    Case("decimal only", b"0x1\n", EVEN),
    Case("decimal point ends it", b"3.0\n", ODD),
    Case("second number unread", b"3 4\n", ODD),
    Case("byte-order mark first", b"\xef\xbb\xbf5\n", ODD),
    Case("mark, blanks and a sign", b"\xef\xbb\xbf \t-12\r\n", EVEN),
    Case("arguments ignored", b"5\n", ODD, args=("-h", "--version", "8")),
    Case("letters", b"abc\n", NO_VERDICT, NO_NUMBER, 1),
    Case("sign alone", b"-\n", NO_VERDICT, NO_NUMBER, 1),
    Case("plus then letter", b"+x\n", NO_VERDICT, NO_NUMBER, 1),
    Case("two signs", b"--5\n", NO_VERDICT, NO_NUMBER, 1),
    Case("first two bytes of a mark", b"\xef\xbb5\n", NO_VERDICT, NO_NUMBER, 1),
    Case("mark after a blank line", b"\n\xef\xbb\xbf5\n", NO_VERDICT, NO_NUMBER, 1),
    Case("two byte-order marks", b"\xef\xbb\xbf\xef\xbb\xbf5\n", NO_VERDICT, NO_NUMBER, 1),
    Case("NUL after a blank", b"7 \x00\n", ODD),
    Case("UTF-16 without a mark", b"1\x002\x00\r\x00\n\x00", NO_VERDICT, NO_NUMBER, 1),
    Case("empty input", b"", NO_VERDICT, NO_NUMBER, 1),
    Case("only blanks", b"  \n\n\t\n", NO_VERDICT, NO_NUMBER, 1),
    Case("one past largest", b"2147483648\n", NO_VERDICT, OUT_OF_RANGE, 1),
    Case("one past smallest", b"-2147483649\n", NO_VERDICT, OUT_OF_RANGE, 1),
    Case("past 64 bits", b"99999999999999999999999\n", NO_VERDICT, OUT_OF_RANGE, 1),
    Case("past 64 bits negative", b"-18446744073709551617\n", NO_VERDICT, OUT_OF_RANGE, 1),
    Case("ten thousand digits", b"7" * 10000 + b"\n", NO_VERDICT, OUT_OF_RANGE, 1),
    Case("read error: a directory", b"", NO_VERDICT, READ_ERROR, 1, stdin_from="/"),
    Case("read error: input closed", b"", NO_VERDICT, READ_ERROR, 1, stdin_from="closed"),
    Case("file: rest left", b"15abc\nrest\n", ODD, stdin_from="file", unread=b"abc\nrest\n"),
    Case("file: second number left", b"\n 3 4\n", ODD, stdin_from="file", unread=b" 4\n"),
    Case(
        "file: rest left after a mark",
        b"\xef\xbb\xbf15abc\nrest\n",
        ODD,
        stdin_from="file",
        unread=b"abc\nrest\n",
    ),
    Case("file: part of a mark left", b"\xef\xbb5\n", NO_VERDICT, NO_NUMBER, 1, stdin_from="file",
         unread=b"\xef\xbb5\n"),
    Case("file: number at its end", b"6", EVEN, stdin_from="file", unread=b""),
    Case("file: no number", b"abc\n", NO_VERDICT, NO_NUMBER, 1, stdin_from="file", unread=b"abc\n"),
    Case("file: rest left past 4 GiB", b"15abc\nrest\n", ODD, stdin_from="far file", unread=b"abc\nrest\n"),
    Case("output fails", b"5\n", "", "Greska: ispis nije uspio\n", 1, stdout_file="/dev/full"),
    Case(
        "output and input fail",
        b"x\n",
        "",
        NO_NUMBER + "Greska: ispis nije uspio\n",
        1,
        stdout_file="/dev/full",
    ),
]

# The command interpreter's PAUSE text, in whatever language it speaks: one line, which
# Wine ends at the key and Windows with a line end.
WINDOWS_PAUSE = re.compile(rb"[^\r\n]+(?:\r\n)?")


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
    start = FAR if path == "far file" else 0
    if path in ("file", "far file"):
        path = os.path.join(scratch, "stdin")
        with open(path, "wb") as file:
            file.seek(start)
            file.write(case.stdin)
    descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
    if start:
        os.lseek(descriptor, start, os.SEEK_SET)
    return descriptor


def run(case, command, windows, scratch):
    """Runs `command` on the case (in the directory `scratch`); the list of what differs
    from the case's bytes and exit status."""
    stdin_fd = open_stdin(case, scratch)
    stdout_target = open(case.stdout_file, "wb") if case.stdout_file else subprocess.PIPE
    try:
        # A group of its own, so that a run cut short (by a timeout, say) is ended whole,
        # an emulator's helpers included.
        with subprocess.Popen(
            command + list(case.args),
            stdin=subprocess.PIPE if stdin_fd is None else stdin_fd if stdin_fd >= 0 else None,
            preexec_fn=(lambda: os.close(0)) if stdin_fd == -1 else None,
            stdout=stdout_target,
            stderr=subprocess.PIPE,
            start_new_session=True,
        ) as process:
            try:
                stdout, stderr = process.communicate(case.stdin if stdin_fd is None else None)
            except BaseException:
                with contextlib.suppress(ProcessLookupError):
                    if hasattr(os, "killpg"):
                        os.killpg(process.pid, signal.SIGKILL)
                    else:
                        process.kill()
                raise
        # The run shared the descriptor's offset: what is left is what the next reader gets.
        unread = os.read(stdin_fd, len(case.stdin) + 1) if case.stdin_from.endswith("file") else None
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
