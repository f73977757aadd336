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
from from_scratch import side_by_side

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_SERVER = os.path.join(HERE, "wine_server.sh")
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


def faults(windows):
    platform = "windows" if windows else "posix"
    return [fault for fault, (where, _) in FAULTS.items() if where in ("both", platform)]


def pytest_generate_tests(metafunc):
    metafunc.parametrize("fault", faults(metafunc.config.getoption("windows")))


class Run:
    """The runner on the fixture with one fault: its exit status, output and report."""

    def __init__(self, fault, option, work):
        self.report, self.stdout, self.stderr = (work / name for name in ("report.xml", "stdout", "stderr"))
        self.environment = dict(os.environ, PARNOST_FAULT=fault)
        self.command = [sys.executable, "-B", "-m", "pytest", "-c", os.path.join(HERE, "pytest.ini"), "-p",
                        "no:cacheprovider", f"--basetemp={work / 'cases'}", f"--timeout={SECONDS_PER_CASE}",
                        f"--junitxml={self.report}", os.path.join(HERE, "test_cases.py"),
                        f"--program={option('fixture')}"]
        self.command += [f"--emulator={word}" for word in option("emulator")]
        self.command += ["--windows"] if option("windows") else []
        # Under an emulator each case takes a while: each fault's run takes its share of
        # the cores.
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        workers = cores // len(faults(option("windows"))) if option("emulator") else 0
        self.command += ["-n", str(workers)] if workers > 1 else []
        # Under Wine, with cores to spare, a prefix of its own, so that the runs side by
        # side do not all wait on the one wineserver of the fixture's prefix: that prefix
        # with its files linked, as Wine replaces a file it changes rather than writing
        # into it. On few cores the cores are what the runs wait for, and another server
        # would only cost them more.
        self.wine_prefix = None
        if option("windows") and "WINEPREFIX" in os.environ and workers > 1:
            self.wine_prefix = str(work / "wineprefix")
            subprocess.run(["cp", "-al", os.environ["WINEPREFIX"], self.wine_prefix], check=True)
            self.environment["WINEPREFIX"] = self.wine_prefix
        self.process = None

    def start_wine(self):
        """The prefix's server and services, as the fixture starts them: cases started on
        a prefix that is not up yet wait seconds for its services."""
        subprocess.run([WINE_SERVER, "start"], env=self.environment, check=True)

    def start(self):
        with open(self.stdout, "w") as stdout, open(self.stderr, "w") as stderr:
            self.process = subprocess.Popen(self.command, stdout=stdout, stderr=stderr, start_new_session=True,
                                            env=self.environment)

    def end(self):
        """Interrupted, so that the cases it runs end theirs, then killed with its group;
        then its prefix's server and services."""
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.process:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        if self.wine_prefix:
            subprocess.run([WINE_SERVER, "stop"], env=self.environment, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def runs(option, tmp_path_factory):
    """Each fault's run, all side by side, once they have ended; when the module ends,
    any still running is ended."""
    started = {fault: Run(fault, option, tmp_path_factory.mktemp(fault)) for fault in faults(option("windows"))}
    try:
        wine_starts = [run.start_wine for run in started.values() if run.wine_prefix]
        if wine_starts:
            side_by_side(*wine_starts)
        for run in started.values():
            run.start()
        for run in started.values():
            run.process.wait()
        yield started
    finally:
        side_by_side(*(run.end for run in started.values()))


def outcomes(report):
    """Each test case's outcome in the JUnit XML report, by its pytest name."""
    found = {}
    for testcase in ElementTree.parse(report).getroot().iter("testcase"):
        kinds = [child.tag for child in testcase if child.tag in ("failure", "error", "skipped")]
        found.setdefault(testcase.get("name"), []).extend(kinds or ["passed"])
    return found


def test_runner_fails_exactly_the_cases_of(fault, runs):
    must_fail = {case.name for case in CASES if FAULTS[fault][1](case) and runs_here(case)}
    assert must_fail, f"no case shows {fault}"
    run = runs[fault]
    stdout, stderr = run.stdout.read_text(), run.stderr.read_text()
    assert not stderr, f"the runner wrote to standard error:\n{stderr}"
    assert run.report.exists(), f"the runner left no report:\n{stdout}"
    want = {f"test_case[{case.name}]": ["failure" if case.name in must_fail else "passed" if runs_here(case)
                                        else "skipped"] for case in CASES}
    got = outcomes(run.report)
    wrong = [f"{name}: {got.get(name)}, want {want.get(name)}" for name in sorted(set(want) | set(got))
             if got.get(name) != want.get(name)]
    assert not wrong, "the runner's report differs:\n" + "\n".join(wrong) + f"\n{stdout}"
    assert run.process.returncode == 1, f"the runner's exit status is {run.process.returncode}, want 1:\n{stdout}"
