"""The program on every row of the case table (cases.py): its bytes on standard output
and standard error, its exit status, and what it leaves of a file on standard input.

Each row is a pytest case named by the row, so a new case is one line in cases.py. A
cross build's program runs through its emulator (--emulator). With --windows the rows
are judged as the Windows program writes them (cases.py says how), and run natively the
cases that need a closed descriptor, a directory or /dev/full are skipped. A case that
hangs fails at the timeout that ctest gives it, and the others still run."""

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
