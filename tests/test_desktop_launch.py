"""Starts the installed program from its desktop entry as a desktop does: GLib's launcher
(gio launch) on a virtual X display, with xterm as the only terminal it can find. The
program must start in the terminal, answer a typed number, keep the window open at the
pause and end at one key. xterm's log holds what the program and the terminal's echo
wrote, and must hold exactly the bytes shown; the test reads it and types on the window
(xdotool). The display and everything the launcher started are ended after the case,
pass or fail."""

import ctypes
import os
import select
import signal
import subprocess
import time

import pytest

from cases import ODD, PROMPT, QUESTION
from pty_session import Failure, processes, wait_until

# After the typed 5 and Enter, echoed by the terminal, and the key, which is not.
WANT_SHOWN = (PROMPT + "5\n" + ODD[len(PROMPT):] + QUESTION).replace("\n", "\r\n").encode() + b"\r\n"
PR_SET_CHILD_SUBREAPER = 36
SCREEN = "1000x700"
REAPED = set()


def alive(pid):
    """Whether our child `pid` still runs; reaps it once it has ended."""
    if pid not in REAPED and os.waitpid(pid, os.WNOHANG) != (0, 0):
        REAPED.add(pid)
    return pid not in REAPED


def running(pid):
    """The program that process `pid` runs, or None where /proc no longer tells."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def display_size(xdotool, number):
    """The size of the screen of display `number`, and what xdotool said where it could not
    tell. A server that has just said it is ready may not yet take clients on a busy
    machine, so it is asked again for a few seconds."""
    deadline = time.monotonic() + 5
    while True:
        answer = subprocess.run([xdotool, "getdisplaygeometry"], env={"DISPLAY": f":{number}"},
                                capture_output=True, text=True, timeout=30)
        if answer.returncode == 0 or time.monotonic() > deadline:
            return "x".join(answer.stdout.split()), answer.stderr.strip()
        time.sleep(0.1)


def start_display(xvfb, xdotool):
    """Xvfb on a display of its own; returns the server and the display. Another server
    on the machine may answer on a display that looked free: ours has a size of its own."""
    first = 100 + os.getpid() % 800
    refused = []
    for number in range(first, first + 20):
        read_end, write_end = os.pipe()
        server = subprocess.Popen([xvfb, f":{number}", "-displayfd", str(write_end), "-nolisten", "tcp",
                                   "-screen", "0", f"{SCREEN}x24"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        try:
            ready = select.select([read_end], [], [], 30)[0] and os.read(read_end, 64).strip()
        finally:
            os.close(read_end)
        if ready == str(number).encode():
            size, error = display_size(xdotool, number)
            if size == SCREEN:
                return server, f":{number}"
            refused.append(f":{number} answered with the size {size or 'none'} {error}".rstrip())
        else:
            refused.append(f":{number} {'not ready' if server.poll() is None else f'ended ({server.returncode})'}")
        stop_display(server)
    raise Failure("Xvfb found no display of its own: " + ", ".join(refused))


def stop_display(server):
    server.terminate()  # so that it takes its socket away
    try:
        server.wait(5)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


@pytest.fixture(scope="module", autouse=True)
def subreaper():
    """What the launcher starts outlives it; as its subreaper the test can wait for it
    and end it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        pytest.fail("cannot become the subreaper of what the launcher starts")


@pytest.fixture
def desktop(option):
    """An X display of its own, and a list of what the case starts there, as ("session",
    id) or ("process", id): all of it ended after the case, the display last."""
    server, display = start_display(option("xvfb"), option("xdotool"))
    started = []
    try:
        yield display, started
    finally:
        try:
            end(started, server)
        finally:
            server.kill()


def test_launched_from_its_desktop_entry(option, desktop, tmp_path):
    display, started = desktop
    work = os.fspath(tmp_path)
    prefix = os.path.join(work, "prefix")
    subprocess.run([option("cmake"), "--install", option("build"), "--config", option("config"), "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)
    terminals = os.path.join(work, "terminals")
    os.makedirs(terminals)
    os.symlink(option("xterm"), os.path.join(terminals, "xterm"))
    log = os.path.join(work, "shown")
    resources = os.path.join(work, "resources")
    with open(resources, "w") as file:
        file.write(f"XTerm*logging: true\nXTerm*logFile: {log}\n")
    env = {
        "PATH": os.pathsep.join([os.path.join(prefix, "bin"), terminals]),
        "HOME": work,
        "DISPLAY": display,
        "XDG_DATA_DIRS": os.path.join(prefix, "share"),
        "XENVIRONMENT": resources,  # read by xterm at its start
        "LANG": "C.UTF-8",
    }

    entry = os.path.join(prefix, "share", "applications", "parnost.desktop")
    # What it starts inherits its streams: a file, which no one waits to see closed.
    with open(os.path.join(work, "launcher's errors"), "w+") as errors:
        launcher = subprocess.Popen([option("gio"), "launch", entry], env=env, start_new_session=True,
                                    stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        started.append(("session", launcher.pid))
        if launcher.wait(30) != 0:
            errors.seek(0)
            raise Failure(f"gio launch failed: {errors.read().strip()}")
    # The launcher has ended; what it started in its session is now our child. It starts
    # the terminal through GLib's helper (gio-launch-desktop), a process of its own that
    # becomes the terminal: on a busy machine that may not have happened yet, and is waited
    # for, but a process that becomes another program is not the terminal.
    terminal = wait_until(lambda: [pid for pid, _, sid in processes() if sid == launcher.pid], "a terminal", 10)[0]
    started.append(("process", terminal))

    def started_program():
        program = running(terminal)
        if program is None and not alive(terminal):
            raise Failure("what the launcher started ended before it ran the terminal")
        starting = program in (None, os.path.realpath(option("gio"))) or program.endswith("/gio-launch-desktop")
        return not starting and program

    program = wait_until(started_program, "the launcher's process to run the terminal", 30)
    if program != os.path.realpath(option("xterm")):
        raise Failure(f"what the launcher started is not the terminal: it runs {program}")

    def showing(wanted):
        """Whether the terminal shows `wanted`, which it will not once it has closed."""
        if not alive(terminal):
            with open(os.path.join(work, "launcher's errors")) as errors:
                raise Failure(f"the terminal closed; it showed {shown()!r}; its errors:\n{errors.read()}")
        return wanted(shown())

    def shown():
        try:
            with open(log, "rb") as file:
                return file.read()
        except FileNotFoundError:
            return b""

    wait_until(lambda: showing(lambda text: text.startswith(PROMPT.replace("\n", "\r\n").encode())),
               "the prompt in the terminal", 30)
    program = wait_until(lambda: [pid for pid, parent, _ in processes() if parent == terminal], "the program", 30)[0]
    started.append(("process", program))
    if os.path.realpath(f"/proc/{program}/exe") != os.path.realpath(os.path.join(prefix, "bin", "parnost")):
        raise Failure(f"the terminal runs {os.path.realpath(f'/proc/{program}/exe')}, not the installed program")

    def xdotool(*arguments):
        subprocess.run([option("xdotool"), *arguments], env=env, check=True, timeout=30)

    xdotool("search", "--sync", "--class", "XTerm", "windowfocus", "--sync", "%1")
    xdotool("type", "5")
    xdotool("key", "Return")
    wait_until(lambda: showing(lambda text: text.endswith(QUESTION.encode())), "the question after the credit line", 30)
    time.sleep(0.5)
    if not alive(terminal):
        raise Failure(f"the window closed without a key; it showed {shown()!r}")
    xdotool("key", "space")
    wait_until(lambda: not alive(terminal), "the terminal to close after one key", 10)
    if shown() != WANT_SHOWN:
        raise Failure(f"the terminal showed {shown()!r}, want {WANT_SHOWN!r}")


def end(started, server):
    """Ends everything the test started that still runs, and reaps it."""
    ours = {os.getpid()} | {pid for _, pid in started}
    running = {pid for pid, parent, _ in processes() if parent in ours}
    for kind, pid in started:
        try:
            if kind == "session":
                os.killpg(pid, signal.SIGKILL)
            elif pid in running:
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    stop_display(server)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            if os.waitpid(-1, os.WNOHANG) == (0, 0):
                time.sleep(0.05)
        except ChildProcessError:
            return
