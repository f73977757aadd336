#!/usr/bin/env python3
"""Configures and builds the program with a compiler that refuses static links, as on a
system without static libraries: the default must fall back to the shared runtime, say
so, and build a program that passes the case table. PARNOST_STATIC_RUNTIME=ON must stop
at configure time instead."""

import argparse
import os
import shutil
import subprocess
import sys

from report import report


def configure(source, build, *options):
    shutil.rmtree(build, ignore_errors=True)
    return subprocess.run(["cmake", "-S", source, "-B", build, "-DBUILD_TESTING=OFF", *options],
                          capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--compiler", required=True, help="the real C++ compiler")
    parser.add_argument("--cxx-flags", default="", help="its flags, as the enclosing build has them")
    options = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    os.environ["PARNOST_REAL_CXX"] = options.compiler
    wrapper = [f"-DCMAKE_CXX_COMPILER={os.path.join(here, 'refuses_static_links')}",
               f"-DCMAKE_CXX_FLAGS={options.cxx_flags}"]
    problems = []

    build = os.path.join(options.work, "auto")
    configured = configure(options.source, build, *wrapper)
    if configured.returncode != 0:
        problems.append(f"AUTO does not configure:\n{configured.stdout}{configured.stderr}")
    elif "parnost: shared runtime" not in configured.stdout:
        problems.append(f"AUTO did not say it chose the shared runtime:\n{configured.stdout}")
    else:
        subprocess.run(["cmake", "--build", build], check=True, stdout=subprocess.DEVNULL)
        cases = subprocess.run([sys.executable, os.path.join(here, "run_cases.py"), os.path.join(build, "parnost")],
                               capture_output=True, text=True)
        if cases.returncode != 0:
            problems.append(f"the program built with the shared runtime fails its cases:\n{cases.stdout}")

    configured = configure(options.source, os.path.join(options.work, "on"), *wrapper, "-DPARNOST_STATIC_RUNTIME=ON")
    if configured.returncode == 0 or "a static program does not link here" not in configured.stderr:
        problems.append(f"ON did not stop with its message:\n{configured.stderr}")

    return report(problems, "the shared runtime where static links fail, and ON refused there")


if __name__ == "__main__":
    sys.exit(main())
