"""What the program writes for each input: one case a row, read by run_cases.py."""

from typing import NamedTuple


class Case(NamedTuple):
    name: str
    stdin: bytes
    stdout: str
    stderr: str = ""
    status: int = 0
    args: tuple = ()
    stdout_file: str = ""  # write standard output to this file instead of a pipe
    stdin_from: str = "pipe"  # or "file" (stdin in a file that can be rewound), "closed", a path
    unread: bytes = None  # from "file": what is left for the next reader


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
    Case("file: number at its end", b"6", EVEN, stdin_from="file", unread=b""),
    Case("file: no number", b"abc\n", NO_VERDICT, NO_NUMBER, 1, stdin_from="file", unread=b"abc\n"),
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
