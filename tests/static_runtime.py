#!/usr/bin/env python3
"""Checks that the program has its runtime linked in wherever it could: a trial link of a
small C++ program with -static-pie, by the build's compiler and flags, must give the
same answer as the program (AUTO), or the program is static in any case (ON)."""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile

from report import report

TRIAL = "#include <iostream>\nint main() { std::cout << 1 << std::endl; }\n"


def is_static(readelf, program):
    """Whether the program starts without the dynamic loader and needs no shared library."""
    segments = subprocess.run([readelf, "-lW", program], capture_output=True, text=True, check=True).stdout
    dynamic = subprocess.run([readelf, "-dW", program], capture_output=True, text=True, check=True).stdout
    return "INTERP" not in segments and "(NEEDED)" not in dynamic


def static_pie_links(compiler, flags):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "trial.cpp")
        with open(source, "w") as file:
            file.write(TRIAL)
        command = [compiler, *flags, "-fPIE", "-static-pie", source, "-o", os.path.join(scratch, "trial")]
        return subprocess.run(command, capture_output=True).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--flags", default="", help="the build's compile and link flags")
    parser.add_argument("--runtime", required=True, choices=("AUTO", "ON"), help="PARNOST_STATIC_RUNTIME")
    parser.add_argument("program")
    options = parser.parse_args()
    links = static_pie_links(options.cxx, shlex.split(options.flags))
    want = links or options.runtime == "ON"
    static = is_static(options.readelf, options.program)
    problems = []
    if static != want:
        problems.append(
            f"the runtime is {'linked in' if static else 'shared'}, but -static-pie "
            f"{'links' if links else 'does not link'} here and PARNOST_STATIC_RUNTIME is {options.runtime}")
    return report(problems, f"the runtime is {'linked in' if static else 'shared'} (-static-pie "
                  f"{'links' if links else 'does not link'}, {options.runtime})")


if __name__ == "__main__":
    sys.exit(main())
