"""The case table's runner shown to see every fault: test_cases.py runs on the fixture,
the program wrong in the one way PARNOST_FAULT names, and exactly the cases the fault
touches must fail, in a whole report (pytest's own, as JUnit XML) with nothing on
standard error. A runner that stops making one of its comparisons passes some fault; a
runner that crashes leaves no whole report."""

import os
import signal
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pytest

from cases import CASES, runs_here

HERE = os.path.dirname(os.path.abspath(__file__))
# Each fault of fixture.cpp, the programs it applies to (the Windows program's input is
# not rewound, and only it has PAUSE), and the cases it must fail.
FAULTS = {
    "swapped_verdicts": ("both", lambda case: "Broj je" in case.stdout),
    "reworded_errors": ("both", lambda case: bool(case.stderr)),
    "success_on_failure": ("both", lambda case: case.status != 0),
    "input_not_left": ("posix", lambda case: bool(case.unread)),
    "no_pause": ("windows", lambda case: bool(case.stdout)),
    "line_before_pause": ("windows", lambda case: bool(case.stdout)),
}
# A case of the inner run, which its own timeout fails well before this module's.
SECONDS_PER_CASE = 60
# Under an emulator each case takes a while: the inner run takes them a few at a time.
EMULATED_WORKERS = 2


def pytest_generate_tests(metafunc):
    platform = "windows" if metafunc.config.getoption("windows") else "posix"
    metafunc.parametrize("fault", [fault for fault, (where, _) in FAULTS.items() if where in ("both", platform)])


@pytest.fixture
def start():
    """start(command, **popen): a process in a session of its own. When the test ends it is
    interrupted, so that the cases it runs end theirs, then killed with its group."""
    started = []

    def start(command, **popen):
        process = subprocess.Popen(command, start_new_session=True, **popen)
        started.append(process)
        return process

    yield start
    for process in started:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def outcomes(report):
    """Each test case's outcome in the JUnit XML report, by its pytest name."""
    found = {}
    for testcase in ElementTree.parse(report).getroot().iter("testcase"):
        kinds = [child.tag for child in testcase if child.tag in ("failure", "error", "skipped")]
        found.setdefault(testcase.get("name"), []).extend(kinds or ["passed"])
    return found


def test_runner_fails_exactly_the_cases_of(fault, option, start, tmp_path):
    windows = option("windows")
    must_fail = {case.name for case in CASES if FAULTS[fault][1](case) and runs_here(case)}
    assert must_fail, f"no case shows {fault}"
    report = tmp_path / "report.xml"
    command = [sys.executable, "-B", "-m", "pytest", "-c", os.path.join(HERE, "pytest.ini"), "-p", "no:cacheprovider",
               f"--basetemp={tmp_path / 'cases'}", f"--timeout={SECONDS_PER_CASE}", f"--junitxml={report}",
               os.path.join(HERE, "test_cases.py"), f"--program={option('fixture')}"]
    command += [f"--emulator={word}" for word in option("emulator")]
    command += ["--windows"] if windows else []
    command += ["-n", str(EMULATED_WORKERS)] if option("emulator") else []
    inner = start(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                  env=dict(os.environ, PARNOST_FAULT=fault))
    stdout, stderr = inner.communicate()

    assert not stderr, f"the runner wrote to standard error:\n{stderr}"
    assert report.exists(), f"the runner left no report:\n{stdout}"
    want = {f"test_case[{case.name}]": ["failure" if case.name in must_fail else "passed" if runs_here(case)
                                        else "skipped"] for case in CASES}
    got = outcomes(report)
    wrong = [f"{name}: {got.get(name)}, want {want.get(name)}" for name in sorted(set(want) | set(got))
             if got.get(name) != want.get(name)]
    assert not wrong, "the runner's report differs:\n" + "\n".join(wrong) + f"\n{stdout}"
    assert inner.returncode == 1, f"the runner's exit status is {inner.returncode}, want 1:\n{stdout}"
