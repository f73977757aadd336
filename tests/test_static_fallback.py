"""Configures and builds the program with a compiler that refuses static links, as on a
system short of static libraries, and checks what each setting of PARNOST_STATIC_RUNTIME
makes of it:
- every static link refused: AUTO (the default, also spelt auto) takes the shared
  runtime and says so, and the program passes the case table; ON stops;
- only -static-pie refused: AUTO takes the shared runtime, and the program is position
  independent and hardened; ON takes -static and says that it is not position
  independent;
- a value that is none of the choices stops the configure, naming them.
Each case is a build of its own; they run side by side."""

import os
import re
import subprocess
import sys

import pytest

import from_scratch
from cases import CASES, run as run_case
from test_static_runtime import is_static

HERE = os.path.dirname(os.path.abspath(__file__))
EVERY_STATIC_LINK = "-static -static-pie"


class Setup:
    """A build in `build` with the compiler that refuses `refused`, configured."""

    def __init__(self, option, build, refused, *arguments):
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

    def says(self, line):
        return self.configured.returncode == 0 and re.search(rf"^-- {re.escape(line)}$", self.configured.stdout,
                                                             re.M)

    def program(self):
        self.builder.build(self.build)
        return self.builder.program(self.build, "parnost")


def test_auto_takes_the_shared_runtime_without_static_links(option, tmp_path):
    setup = Setup(option, tmp_path / "auto", EVERY_STATIC_LINK)
    assert setup.says("parnost: shared runtime"), f"{setup.what} did not say it chose the shared runtime:\n{setup.output}"
    program = setup.program()
    problems = [f"{case.name}: {problem}" for case in CASES for problem in run_case(case, [program], False, tmp_path)]
    assert problems == [], "the program built with the shared runtime fails its cases"


def test_on_stops_without_static_links(option, tmp_path):
    setup = Setup(option, tmp_path / "on", EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=ON")
    assert setup.configured.returncode != 0 and "a static program does not link here" in setup.configured.stderr, (
        f"{setup.what} did not stop with its message:\n{setup.output}")


def test_auto_in_lower_case(option, tmp_path):
    # Were it taken as ON, the configure would stop here.
    setup = Setup(option, tmp_path / "lower", EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=auto")
    assert setup.configured.returncode == 0, f"{setup.what} does not configure:\n{setup.output}"
    with open(os.path.join(setup.build, "CMakeCache.txt")) as cache:
        kept = re.findall(r"^PARNOST_STATIC_RUNTIME:STRING=(.*)$", cache.read(), re.M)
    assert setup.says("parnost: shared runtime") and kept == ["AUTO"], (
        f"{setup.what} was not taken as AUTO (cache: {kept}):\n{setup.output}")


def test_not_a_choice(option, tmp_path):
    setup = Setup(option, tmp_path / "maybe", EVERY_STATIC_LINK, "-DPARNOST_STATIC_RUNTIME=maybe")
    message = 'PARNOST_STATIC_RUNTIME is "maybe"; it takes one of AUTO, ON, OFF'
    assert setup.configured.returncode != 0 and message in " ".join(setup.configured.stderr.split()), (
        f"{setup.what} did not stop naming the choices:\n{setup.output}")


def test_auto_shared_and_hardened_without_static_pie(option, request, tmp_path):
    setup = Setup(option, tmp_path / "auto-pie", "-static-pie")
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


def test_on_takes_static_without_static_pie(option, tmp_path):
    setup = Setup(option, tmp_path / "on-pie", "-static-pie", "-DPARNOST_STATIC_RUNTIME=ON")
    line = "parnost: runtime linked statically (-static), not position independent: -static-pie does not link here"
    assert setup.says(line), f"{setup.what} did not say {line!r}:\n{setup.output}"
