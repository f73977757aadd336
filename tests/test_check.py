"""The suite itself never says "passed" for what it did not test: tests/check fails on a
tree that has no tests, or whose every test was skipped, saying why and showing each
skipped test's install line; a suite whose compiler is missing is reported as skipped
with the line that installs it (an error where the tools are required); and a
PARNOST_PYTHON without pytest stops the configure with what to install."""

import os
import subprocess

import pytest

from from_scratch import export, path_without


def check(source, *suites, **environment):
    """tests/check of the tree `source` on `suites`, with `environment` added: its exit
    status and its output. Its build trees are its own tree's, not those of a run that
    PARNOST_BUILD_ROOT sends elsewhere."""
    inherited = {name: value for name, value in os.environ.items() if name != "PARNOST_BUILD_ROOT"}
    done = subprocess.run([os.path.join(source, "tests", "check"), *suites], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=dict(inherited, **environment))
    return done.returncode, done.stdout + done.stderr


# A tests/CMakeLists.txt that registers no test, and one whose only test is a stand-in
# for a test whose tool is missing, as the suite registers it; what tests/check must say.
UNTESTED_TREES = {
    "no test": ("# no tests\n", ["the default suite has no test to run"]),
    "every test skipped": (
        'add_test(NAME stand_in COMMAND ${CMAKE_COMMAND} -E echo\n'
        '  "The stand-in test skipped: no-such-tool not found; apt-get install no-such-tool")\n'
        'set_tests_properties(stand_in PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")\n',
        ["the default suite ran no test: every one was skipped",
         "[default] tests/check: The stand-in test skipped: no-such-tool not found; apt-get install no-such-tool"]),
}


@pytest.mark.parametrize("tests", UNTESTED_TREES, ids=list(UNTESTED_TREES))
def test_a_tree_that_tests_nothing_fails(option, tmp_path, tests):
    listing, said = UNTESTED_TREES[tests]
    tree = tmp_path / "tree"
    export(option("source"), tree)
    (tree / "tests" / "CMakeLists.txt").write_text(listing)
    status, output = check(tree, "default")
    assert status != 0, f"tests/check passed a tree in which nothing was tested:\n{output}"
    for line in said:
        assert line in output, output
    assert "every suite passed" not in output, output


def test_a_suite_without_its_compiler_is_skipped(option, tmp_path):
    path = path_without(tmp_path, "clang++")
    status, output = check(option("source"), "sanitize", PATH=path, PARNOST_REQUIRE_TEST_TOOLS="OFF")
    assert "skipped the sanitizer build: clang++ not found; apt-get install clang" in output, output
    # Nothing else was asked for, so nothing was tested.
    assert status != 0 and "no suite could run" in output, output
    status, output = check(option("source"), "sanitize", PATH=path, PARNOST_REQUIRE_TEST_TOOLS="ON")
    assert status != 0 and "cannot run the sanitizer build" in output, output


def test_a_python_without_pytest_stops_the_configure(option, tmp_path):
    python = tmp_path / "python3"
    python.write_text("#!/bin/sh\n# Without the site packages, where pytest is.\nexec /usr/bin/python3 -S \"$@\"\n")
    python.chmod(0o755)
    done = subprocess.run([option("cmake"), "-S", option("source"), "-B", tmp_path / "build", "-G",
                           option("generator"), "-DPARNOST_TESTS=ON", f"-DPARNOST_PYTHON={python}"],
                          capture_output=True, text=True)
    output = " ".join((done.stdout + done.stderr).split())  # CMake wraps its messages
    assert done.returncode != 0, f"the configure took {python}:\n{output}"
    assert f"PARNOST_PYTHON ({python}) is not Python 3.9 or later with pytest" in output, output
    assert "apt-get install python3 python3-pytest" in output, output
