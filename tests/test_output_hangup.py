"""Standard output on a second terminal, which hangs up during the pause, as when the
window that a run's output was sent to is closed: the key, typed on the terminal of
standard input, ends the wait, the line end owed after the question cannot be written,
and the program says so and ends with status 1, the terminal of its keys left as found.
The same run on a second terminal that stays open ends with status 0 and the line end
shown there. libstdc++ learns of the failed write in the C++ stream alone, libc++ in C
stdio alone, so each suite's program is held to it. The hang-up cannot end the run first:
the second terminal is not the controlling one, so no SIGHUP comes, and the key's own
terminal is restored as usual."""

import fcntl
import os
import signal
import subprocess
import termios
import time

import pytest

import cases
from pty_session import Terminal

QUESTION = cases.QUESTION.encode()
CREDIT = cases.CREDIT.replace("\n", "\r\n").encode()
# Past the time in which keys after the result are dropped, whatever the machine did.
AFTER_REFLEX = 0.6

# Whether the output's terminal hangs up: the exit status, standard error, and what
# that terminal shows after the question.
ENDINGS = {
    "hung_up": (True, 1, b"Greska: ispis nije uspio\n", None),
    "open": (False, 0, b"", b"\r\n"),
}


@pytest.mark.parametrize("hangs_up, status, error, shown_after", ENDINGS.values(), ids=list(ENDINGS))
def test_output_on_a_terminal_that_hangs_up(option, hangs_up, status, error, shown_after):
    keys, output = Terminal(), Terminal()
    found = keys.settings()

    def take_keys_terminal():
        fcntl.ioctl(keys.slave, termios.TIOCSCTTY, 0)

    program = None
    try:
        program = subprocess.Popen([option("program")], stdin=keys.slave, stdout=output.slave,
                                   stderr=subprocess.PIPE, start_new_session=True, preexec_fn=take_keys_terminal)
        # Only the program holds the output's terminal open, as a closed window leaves it.
        os.close(output.slave)
        output.slave = None
        output.read_until(b"Upisi broj: \r\n")
        keys.type(b"5\n")
        output.read_until(CREDIT + QUESTION)
        time.sleep(AFTER_REFLEX)
        assert program.poll() is None, "the program did not wait for a key"
        if hangs_up:
            output.hang_up()
        keys.type(b"q")
        program.wait(timeout=10)
        if not hangs_up:
            assert output.read_rest() == shown_after, "the line end after the key is not shown"
        assert (program.returncode, program.stderr.read()) == (status, error)
        assert keys.settings() == found, "the keys' terminal settings changed"
    finally:
        if program is not None:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
            program.wait(timeout=10)
            program.stderr.close()
        keys.close()
        for end in (output.master, output.slave):
            if end is not None:
                os.close(end)
