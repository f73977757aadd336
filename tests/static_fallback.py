#!/usr/bin/env python3
"""Configures and builds the program with a compiler that refuses static links, as on a
system without static libraries: the default must fall back to the shared runtime, say
so, and build a program that passes the case table. PARNOST_STATIC_RUNTIME=ON must stop
at configure time instead."""

import argparse
import os
import subprocess
import sys

import from_scratch
from report import report


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    from_scratch.add_arguments(parser)
    options = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    compiler = [o for o in options.host_option if o.startswith("-DCMAKE_CXX_COMPILER=")]
    os.environ["PARNOST_REAL_CXX"] = compiler[-1].split("=", 1)[1]
    wrapper = [o for o in options.host_option if not o.startswith("-DCMAKE_CXX_COMPILER=")]
    wrapper.append(f"-DCMAKE_CXX_COMPILER={os.path.join(here, 'refuses_static_links')}")
    builder = from_scratch.Builder(options)
    problems = []

    build = os.path.join(options.work, "auto")
    configured = builder.configure(build, *wrapper)
    if configured.returncode != 0:
        problems.append(f"AUTO does not configure:\n{configured.stdout}{configured.stderr}")
    elif "parnost: shared runtime" not in configured.stdout:
        problems.append(f"AUTO did not say it chose the shared runtime:\n{configured.stdout}")
    else:
        builder.build(build)
        cases = subprocess.run([sys.executable, "-B", os.path.join(here, "run_cases.py"),
                                builder.program(build, "parnost")], capture_output=True, text=True)
        if cases.returncode != 0:
            problems.append(f"the program built with the shared runtime fails its cases:\n{cases.stdout}")

    configured = builder.configure(os.path.join(options.work, "on"), *wrapper, "-DPARNOST_STATIC_RUNTIME=ON")
    if configured.returncode == 0 or "a static program does not link here" not in configured.stderr:
        problems.append(f"ON did not stop with its message:\n{configured.stderr}")

    return report(problems, "the shared runtime where static links fail, and ON refused there")


if __name__ == "__main__":
    sys.exit(main())
