#!/usr/bin/env python3
"""Configures and builds the program with a compiler that refuses static links, as on a
system short of static libraries, and checks what each setting of PARNOST_STATIC_RUNTIME
makes of it:
- every static link refused: AUTO (the default, also spelt auto) takes the shared
  runtime and says so, and the program passes the case table; ON stops;
- only -static-pie refused: AUTO takes the shared runtime, and the program is position
  independent and hardened; ON takes -static and says that it is not position
  independent;
- a value that is none of the choices stops the configure, naming them.
The builds run side by side."""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import from_scratch
from cases import CASES, run
from report import report
from static_runtime import is_static

HERE = os.path.dirname(os.path.abspath(__file__))
EVERY_STATIC_LINK = "-static -static-pie"


class Setup:
    """Builds with the compiler that refuses `refused`, under `work`/`name`."""

    def __init__(self, options, compiler_options, refused, name, *arguments):
        env = dict(os.environ, PARNOST_REFUSED_LINKS=refused)
        self.builder = from_scratch.Builder(options, env=env)
        self.build = os.path.join(options.work, name)
        self.what = f"{' '.join(arguments) or 'the default'} with {refused} refused"
        self.configured = self.builder.configure(self.build, *compiler_options, *arguments)

    def says(self, line):
        return self.configured.returncode == 0 and re.search(rf"^-- {re.escape(line)}$", self.configured.stdout,
                                                             re.M)

    def program(self):
        self.builder.build(self.build)
        return self.builder.program(self.build, "parnost")


def shared_everywhere(options, compiler_options):
    setup = Setup(options, compiler_options, EVERY_STATIC_LINK, "auto")
    if not setup.says("parnost: shared runtime"):
        yield f"{setup.what} did not say it chose the shared runtime:\n{setup.configured.stdout}"
        return
    program = setup.program()
    with tempfile.TemporaryDirectory() as scratch:
        failed = [f"{case.name}: {problem}" for case in CASES for problem in run(case, [program], False, scratch)]
    if failed:
        yield "the program built with the shared runtime fails its cases:\n" + "\n".join(failed)


def on_refused(options, compiler_options):
    setup = Setup(options, compiler_options, EVERY_STATIC_LINK, "on", "-DPARNOST_STATIC_RUNTIME=ON")
    if setup.configured.returncode == 0 or "a static program does not link here" not in setup.configured.stderr:
        yield f"{setup.what} did not stop with its message:\n{setup.configured.stderr}"


def auto_in_lower_case(options, compiler_options):
    # Were it taken as ON, the configure would stop here.
    setup = Setup(options, compiler_options, EVERY_STATIC_LINK, "lower", "-DPARNOST_STATIC_RUNTIME=auto")
    if setup.configured.returncode != 0:
        yield f"{setup.what} does not configure:\n{setup.configured.stdout}{setup.configured.stderr}"
        return
    with open(os.path.join(setup.build, "CMakeCache.txt")) as cache:
        kept = re.findall(r"^PARNOST_STATIC_RUNTIME:STRING=(.*)$", cache.read(), re.M)
    if not setup.says("parnost: shared runtime") or kept != ["AUTO"]:
        yield f"{setup.what} was not taken as AUTO (cache: {kept}):\n{setup.configured.stdout}{setup.configured.stderr}"


def not_a_choice(options, compiler_options):
    setup = Setup(options, compiler_options, EVERY_STATIC_LINK, "maybe", "-DPARNOST_STATIC_RUNTIME=maybe")
    message = 'PARNOST_STATIC_RUNTIME is "maybe"; it takes one of AUTO, ON, OFF'
    if setup.configured.returncode == 0 or message not in " ".join(setup.configured.stderr.split()):
        yield f"{setup.what} did not stop naming the choices:\n{setup.configured.stdout}{setup.configured.stderr}"


def position_independent_or_shared(options, compiler_options):
    setup = Setup(options, compiler_options, "-static-pie", "auto-pie")
    if not setup.says("parnost: shared runtime"):
        yield f"{setup.what} did not say it chose the shared runtime:\n{setup.configured.stdout}"
        return
    if not options.readelf:
        return
    program = setup.program()
    if is_static(options.readelf, program):
        yield f"{setup.what} linked the runtime in"
    hardening = subprocess.run([sys.executable, "-B", "-m", "pytest", "-c", os.path.join(HERE, "pytest.ini"),
                                "-p", "no:cacheprovider", "-q", os.path.join(HERE, "test_hardening.py"),
                                f"--readelf={options.readelf}", f"--objdump={options.objdump}",
                                f"--program={program}"], capture_output=True, text=True)
    if hardening.returncode != 0:
        yield f"{setup.what}: the program is not hardened:\n{hardening.stdout}{hardening.stderr}"


def fixed_address_when_asked(options, compiler_options):
    setup = Setup(options, compiler_options, "-static-pie", "on-pie", "-DPARNOST_STATIC_RUNTIME=ON")
    line = "parnost: runtime linked statically (-static), not position independent: -static-pie does not link here"
    if not setup.says(line):
        yield f"{setup.what} did not say {line!r}:\n{setup.configured.stdout}{setup.configured.stderr}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    from_scratch.add_arguments(parser)
    parser.add_argument("--readelf", help="for the checks of an ELF program")
    parser.add_argument("--objdump")
    options = parser.parse_args()
    compiler = [o for o in options.host_option if o.startswith("-DCMAKE_CXX_COMPILER=")]
    os.environ["PARNOST_REAL_CXX"] = compiler[-1].split("=", 1)[1]
    compiler_options = [o for o in options.host_option if not o.startswith("-DCMAKE_CXX_COMPILER=")]
    compiler_options.append(f"-DCMAKE_CXX_COMPILER={os.path.join(HERE, 'doubles', 'refuses_static_links')}")

    checks = [shared_everywhere, on_refused, auto_in_lower_case, not_a_choice, position_independent_or_shared,
              fixed_address_when_asked]
    with concurrent.futures.ThreadPoolExecutor(len(checks)) as pool:
        found = pool.map(lambda check: list(check(options, compiler_options)), checks)
        problems = [problem for problems in found for problem in problems]
    return report(problems, "AUTO shared or -static-pie, ON -static or refused, and only the choices taken")


if __name__ == "__main__":
    sys.exit(main())
