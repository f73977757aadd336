"""The README's first command builds the program alone: configured plainly, with no
setting of the project's (no build type, nothing said of the tests), from scratch with
this build's generator, compiler and flags, the build has no test for ctest to run."""

import os
import re

import from_scratch


def test_plain_configure_has_no_tests(option, tmp_path):
    build = os.fspath(tmp_path / "build")
    from_scratch.Builder(option).configured(build, plain=True)
    ctest = os.path.join(os.path.dirname(option("cmake")), "ctest")
    listed = from_scratch.run([ctest, "-N"], cwd=build).stdout
    assert re.search(r"^Total Tests: 0$", listed, re.M), f"the plain configure registered tests:\n{listed}"
