"""Configures and builds the program with a compiler that refuses static links, as on a
system short of static libraries, and checks what each setting of PARNOST_STATIC_RUNTIME
makes of it:
- every static link refused: AUTO (the default, also spelt auto) takes the shared
  runtime and says so, and the program passes the case table; ON stops;
- only -static-pie refused: AUTO takes the shared runtime, and the program is position
  independent and hardened; ON takes -static and says that it is not position
  independent;
- a value that is none of the choices stops the configure, naming them.
Each case has a build of its own; they are all configured and built side by side."""

import os
import re
import subprocess
import sys

import pytest

import from_scratch
from cases import CASES
from cases import run as run_case
from test_static_runtime import is_static

HERE = os.path.dirname(os.path.abspath(__file__))
EVERY_STATIC_LINK = "-static -static-pie"


# Each build: what the compiler refuses, and the arguments to the configure.
SETUPS = {
    "auto": (EVERY_STATIC_LINK,),
    "on": (EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=ON"),
    "lower": (EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=auto"),
    "maybe": (EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=maybe"),
    "auto-pie": ("-static-pie",),
    "on-pie": ("-static-pie", "-DPARNOST_STATIC_RUNTIME=ON"),
}
# The builds whose program a case looks into.
BUILT = {"auto", "auto-pie"}


class Setup:
    """A build in `build` with the compiler that refuses `refused`, configured, and
    built if `built` and the configure succeeded."""

    def __init__(self, option, build, built, refused, *arguments):
        host_options = option("host_option")
        compiler = [o for o in host_options if o.startswith("-DCMAKE_CXX_COMPILER=")][-1].split("=", 1)[1]
        env = dict(os.environ, PARNOST_REFUSED_LINKS=refused, PARNOST_REAL_CXX=compiler)
        self.builder = from_scratch.Builder(option, env=env)
        self.build = os.fspath(build)
        self.what = f"{' '.join(arguments) or 'the default'} with {refused} refused"
        compiler_options = [o for o in host_options if not o.startswith("-DCMAKE_CXX_COMPILER=")]
        self.configured = self.builder.configure(
            self.build, *compiler_options, f"-DCMAKE_CXX_COMPILER={os.path.join(HERE, 'doubles', 'refuses_static_links')}",
            *arguments, host=False)
        self.output = f"{self.configured.stdout}{self.configured.stderr}"
        self.failure = None
        if built and self.configured.returncode == 0:
            try:
                self.builder.build(self.build)
            except pytest.fail.Exception as failure:
                self.failure = str(failure)

    def says(self, line):
        return self.configured.returncode == 0 and re.search(rf"^-- {re.escape(line)}$", self.configured.stdout,
                                                             re.M)

    def program(self):
        if self.failure:
            pytest.fail(self.failure)
        return self.builder.program(self.build, "parnost")


@pytest.fixture(scope="module")
def setups(option, tmp_path_factory):
    work = tmp_path_factory.mktemp("builds")
    made = from_scratch.side_by_side(*(lambda name=name: Setup(option, work / name, name in BUILT, *SETUPS[name])
                                       for name in SETUPS))
    return dict(zip(SETUPS, made))


def test_auto_takes_the_shared_runtime_without_static_links(setups, tmp_path):
    setup = setups["auto"]
    assert setup.says("parnost: shared runtime"), f"{setup.what} did not say it chose the shared runtime:\n{setup.output}"
    program = setup.program()
    problems = [f"{case.name}: {problem}" for case in CASES for problem in run_case(case, [program], False, tmp_path)]
    assert problems == [], "the program built with the shared runtime fails its cases"


def test_on_stops_without_static_links(setups):
    setup = setups["on"]
    assert setup.configured.returncode != 0 and "a static program does not link here" in setup.configured.stderr, (
        f"{setup.what} did not stop with its message:\n{setup.output}")


def test_auto_in_lower_case(setups):
    # Were it taken as ON, the configure would stop here.
    setup = setups["lower"]
    assert setup.configured.returncode == 0, f"{setup.what} does not configure:\n{setup.output}"
    with open(os.path.join(setup.build, "CMakeCache.txt")) as cache:
        kept = re.findall(r"^PARNOST_STATIC_RUNTIME:STRING=(.*)$", cache.read(), re.M)
    assert setup.says("parnost: shared runtime") and kept == ["AUTO"], (
        f"{setup.what} was not taken as AUTO (cache: {kept}):\n{setup.output}")


def test_not_a_choice(setups):
    setup = setups["maybe"]
    message = 'PARNOST_STATIC_RUNTIME is "maybe"; it takes one of AUTO, ON, OFF'
    assert setup.configured.returncode != 0 and message in " ".join(setup.configured.stderr.split()), (
        f"{setup.what} did not stop naming the choices:\n{setup.output}")


def test_auto_shared_and_hardened_without_static_pie(setups, option, request):
    setup = setups["auto-pie"]
    assert setup.says("parnost: shared runtime"), f"{setup.what} did not say it chose the shared runtime:\n{setup.output}"
    if not request.config.getoption("readelf"):
        pytest.skip("not an ELF system: no readelf to look into the program")
    program = setup.program()
    assert not is_static(option("readelf"), program), f"{setup.what} linked the runtime in"
    hardening = subprocess.run([sys.executable, "-B", "-m", "pytest", "-c", os.path.join(HERE, "pytest.ini"),
                                "-p", "no:cacheprovider", "-q", os.path.join(HERE, "test_hardening.py"),
                                f"--readelf={option('readelf')}", f"--objdump={option('objdump')}",
                                f"--program={program}"], capture_output=True, text=True)
    assert hardening.returncode == 0, f"{setup.what}: the program is not hardened:\n{hardening.stdout}{hardening.stderr}"


def test_on_takes_static_without_static_pie(setups):
    setup = setups["on-pie"]
    line = "parnost: runtime linked statically (-static), not position independent: -static-pie does not link here"
    assert setup.says(line), f"{setup.what} did not say {line!r}:\n{setup.output}"
