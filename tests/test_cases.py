"""The program on every row of the case table (cases.py): its bytes on standard output
and standard error, its exit status, and what it leaves of a file on standard input."""

import pytest

from cases import CASES, run, runs_here


@pytest.fixture(scope="module")
def command(option):
    return option("emulator") + [option("program")]


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_case(case, command, option, tmp_path):
    if not runs_here(case):
        pytest.skip("POSIX only: a closed descriptor, a directory or /dev/full")
    problems = run(case, command, option("windows"), str(tmp_path))
    assert not problems, "\n".join(problems)
