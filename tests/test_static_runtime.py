"""The program has its runtime linked in wherever it could: a trial link of a small C++
program with -static-pie, by the build's compiler and flags, must give the same answer
as the program (AUTO), or the program is static in any case (ON)."""

import os
import shlex
import subprocess

TRIAL = "#include <iostream>\nint main() { std::cout << 1 << std::endl; }\n"


def is_static(readelf, program):
    """Whether the program starts without the dynamic loader and needs no shared library."""
    segments = subprocess.run([readelf, "-lW", program], capture_output=True, text=True, check=True).stdout
    dynamic = subprocess.run([readelf, "-dW", program], capture_output=True, text=True, check=True).stdout
    return "INTERP" not in segments and "(NEEDED)" not in dynamic


def test_runtime_linked_in_where_it_links(option, tmp_path):
    source = tmp_path / "trial.cpp"
    source.write_text(TRIAL)
    command = [option("cxx"), *shlex.split(option("flags")), "-fPIE", "-static-pie", str(source),
               "-o", os.fspath(tmp_path / "trial")]
    links = subprocess.run(command, capture_output=True).returncode == 0
    runtime = option("runtime")
    static = is_static(option("readelf"), option("program"))
    assert static == (links or runtime == "ON"), (
        f"the runtime is {'linked in' if static else 'shared'}, but -static-pie "
        f"{'links' if links else 'does not link'} here and PARNOST_STATIC_RUNTIME is {runtime}")
