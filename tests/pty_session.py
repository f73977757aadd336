"""A program started on a new pseudo-terminal, driven as a person at that terminal would
drive it: the test types on the master side and reads what the terminal shows."""

import fcntl
import os
import resource
import select
import subprocess
import termios
import time


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name: state, parent, group, session..."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        return stat.read().rpartition(b")")[2].split()


def processes():
    """Each process's id, with its parent and its session."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = process_stat(entry)
        except OSError:  # it has ended meanwhile
            continue
        yield int(entry), int(fields[1]), int(fields[3])


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, what, seconds, every=0.05):
    """The first true value of `condition()`, asked every `every` seconds; a failure
    after `seconds`."""
    deadline = time.monotonic() + seconds
    while not (found := condition()):
        check(time.monotonic() < deadline, f"waited {seconds} s for {what}")
        time.sleep(every)
    return found


# A run that the machine made too late to test what it checks is tried again, up to
# TRIES times in all. The rests between the tries double, from REST seconds, so that the
# last comes some 16 s after the first: a busy spell (workers starting, other suites'
# tests) is over by then, where tries in a row would all fall in it.
TRIES, REST = 7, 0.25


def tries():
    """The tries of a run the machine may make late; for ... else fails once all were."""
    for number in range(TRIES):
        if number:
            time.sleep(REST * 2 ** (number - 1))
        yield number


# Python's termios names it only from 3.13 on.
IUTF8 = getattr(termios, "IUTF8", 0o40000)


class Terminal:
    """A terminal that sends UTF-8 and says so, as terminal emulators do in a UTF-8 locale."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        settings = termios.tcgetattr(self.slave)
        settings[0] |= IUTF8
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.shown = b""

    def type(self, keys):
        os.write(self.master, keys)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def _read(self, seconds):
        if not select.select([self.master], [], [], seconds)[0]:
            return b""
        try:
            return os.read(self.master, 4096)
        except OSError:  # nothing holds the terminal open any more
            return b""

    def read_until(self, wanted, seconds=10):
        """Everything shown so far, once `wanted` is among what has been shown since the last call."""
        since = len(self.shown)
        deadline = time.monotonic() + seconds
        while wanted not in self.shown[since:]:
            left = deadline - time.monotonic()
            check(left > 0, f"waited for {wanted!r}, saw {self.shown[since:]!r}")
            self.shown += self._read(left)
        return self.shown

    def read_rest(self, quiet=0.2):
        """What the terminal shows from now until it has been quiet for `quiet` seconds."""
        since = len(self.shown)
        while chunk := self._read(quiet):
            self.shown += chunk
        return self.shown[since:]

    def left_to_read(self):
        """What a program reading the terminal next gets: any bytes still in its input
        queue, up to a line end typed now."""
        os.write(self.master, b"\n")
        check(select.select([self.slave], [], [], 5)[0], "nothing to read on the terminal")
        return os.read(self.slave, 4096)

    def hang_up(self):
        """Closes the master side, as closing a terminal window does."""
        os.close(self.master)
        self.master = None

    def close(self):
        if self.master is not None:
            os.close(self.master)
        os.close(self.slave)


def start(command, stdio, controlling=None, piped=(), preexec=None, **popen):
    """Starts `command` in a session of its own with `controlling` (the stdio terminal
    unless given) as its controlling terminal; the streams named in `piped` are pipes."""
    controlling = controlling or stdio

    def take_terminal():
        fcntl.ioctl(controlling.slave, termios.TIOCSCTTY, 0)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if preexec:
            preexec()

    streams = {
        name: subprocess.PIPE if name in piped else stdio.slave for name in ("stdin", "stdout", "stderr")
    }
    return subprocess.Popen(command, start_new_session=True, preexec_fn=take_terminal, **streams, **popen)
