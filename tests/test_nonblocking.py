"""The program on a standard input that another program has left non-blocking (O_NONBLOCK
on the open file, which every program holding it shares): a terminal, a pipe and a
socket. The number typed a second after the prompt is waited for and judged, and on the
terminal the pause then waits for its key as well; the run ends with status 0, the
flags are as they were found during the wait and after it, and the waiting costs the
program next to no processor time, as a program that sleeps until input comes. A read
that fails after the wait and part of the number (a connection reset after `5`) is a
read error, not a verdict on the part."""

import fcntl
import os
import resource
import select
import socket
import struct
import subprocess
import time

import pytest

import cases
# The fixture that ends every process group and terminal a case started.
from test_terminal import started  # noqa: F401

TYPED_AFTER = 1.0
# The processor time the program may take, start-up included, for each second of the
# wait: one that tries the read again and again takes a core's worth, or half of one
# beside a busy loop.
MOST_BUSY = 0.25


@pytest.fixture(scope="module")
def command(option):
    return option("emulator") + [option("program")]


def nonblocking(fd):
    return bool(fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_NONBLOCK)


def make_nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def processor_seconds():
    """Processor time of the test's children that have ended."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def read_until(fd, wanted, seconds=10):
    """What `fd` gives until `wanted` is among it."""
    got = b""
    deadline = time.monotonic() + seconds
    while wanted not in got:
        left = deadline - time.monotonic()
        assert left > 0 and select.select([fd], [], [], left)[0], f"waited for {wanted!r}, saw {got!r}"
        chunk = os.read(fd, 4096)
        assert chunk, f"the output ended before {wanted!r}: {got!r}"
        got += chunk
    return got


def wait_then_type(program, shared, type_key):
    """Lets a second pass, checks that the program still waits with the flags as found,
    then types the key; returns the time waited."""
    prompted = time.monotonic()
    time.sleep(TYPED_AFTER)
    assert program.poll() is None, f"the program did not wait (status {program.returncode})"
    assert nonblocking(shared), "O_NONBLOCK was taken off the descriptor during the wait"
    type_key()
    return time.monotonic() - prompted


def judge(program, shared, before, waited, status=0):
    """Checks the end of the run, and the processor time it took for each second of
    `waited`."""
    assert program.wait(timeout=10) == status, f"exit status {program.returncode}, want {status}"
    assert nonblocking(shared), "O_NONBLOCK was taken off the descriptor"
    busy = (processor_seconds() - before) / waited
    assert busy < MOST_BUSY, f"the program took {busy:.2f} s of processor time a second while it waited"


def test_terminal(command, started):
    terminal = started.terminal()
    make_nonblocking(terminal.slave)
    before = processor_seconds()
    program = started.run(command, terminal)
    terminal.read_until(b"Upisi broj: \r\n")
    waited = wait_then_type(program, terminal.slave, lambda: terminal.type(b"42\r"))
    shown = terminal.read_until(cases.QUESTION.encode())
    assert b"Broj je paran\r\n" in shown, f"no even verdict: {shown!r}"
    # The pause's wait, in which the program sleeps as well, is not counted.
    wait_then_type(program, terminal.slave, lambda: terminal.type(b"x"))
    judge(program, terminal.slave, before, waited)


def run_on_stream(command, started, reader, type_number, want=cases.Case("even", b"42\n", cases.EVEN)):
    """Runs the program with `reader`, made non-blocking, as standard input and its output
    in pipes; `type_number` writes the input and ends it, and the run ends as `want` says."""
    make_nonblocking(reader)
    before = processor_seconds()
    program = started.track(subprocess.Popen(command, stdin=reader, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, start_new_session=True))
    stdout = read_until(program.stdout.fileno(), cases.PROMPT.encode())
    waited = wait_then_type(program, reader, type_number)
    rest, stderr = program.communicate(timeout=10)
    assert (stdout + rest, stderr) == (want.stdout.encode(), want.stderr.encode())
    judge(program, reader, before, waited, want.status)


def test_pipe(command, started):
    reader, writer = (os.fdopen(fd, mode, buffering=0) for fd, mode in zip(os.pipe(), ("rb", "wb")))
    with reader, writer:

        def type_number():
            writer.write(b"42\n")
            writer.close()

        run_on_stream(command, started, reader.fileno(), type_number)


def test_socket(command, started):
    ours, theirs = socket.socketpair()
    with ours, theirs:

        def type_number():
            ours.sendall(b"42\n")
            ours.shutdown(socket.SHUT_WR)

        run_on_stream(command, started, theirs.fileno(), type_number)


def test_connection_reset_in_the_number(command, started):
    """A read that fails after part of the number (the connection reset after `5`) is a
    read error, not a verdict on the part that came."""
    with socket.create_server(("127.0.0.1", 0)) as server, socket.create_connection(server.getsockname()) as theirs:
        ours, _ = server.accept()
        with ours:

            def type_part():
                ours.sendall(b"5")
                time.sleep(0.3)  # read by now, unless the machine is late: the end is the same
                ours.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                ours.close()

            run_on_stream(command, started, theirs.fileno(), type_part,
                          cases.Case("reset", b"5", cases.NO_VERDICT, cases.READ_ERROR, 1))
