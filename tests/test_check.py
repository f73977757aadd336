"""The suite itself never says "passed" for what it did not test: tests/check fails on a
tree that has no tests, saying why; a suite whose compiler is missing is reported as
skipped with the line that installs it (an error where the tools are required); and a
PARNOST_PYTHON without pytest stops the configure with what to install."""

import os
import shutil
import subprocess

from from_scratch import export


def check(source, *suites, **environment):
    """tests/check of the tree `source` on `suites`, with `environment` added: its exit
    status and its output."""
    done = subprocess.run([os.path.join(source, "tests", "check"), *suites], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=dict(os.environ, **environment))
    return done.returncode, done.stdout + done.stderr


def test_a_tree_without_tests_fails(option, tmp_path):
    tree = tmp_path / "tree"
    export(option("source"), tree)
    (tree / "tests" / "CMakeLists.txt").write_text("# no tests\n")
    status, output = check(tree, "default")
    assert status != 0, f"tests/check passed a tree without tests:\n{output}"
    assert "the default suite has no test to run" in output, output
    assert "every suite passed" not in output, output


def path_without(tmp_path, program):
    """A PATH that finds every program of this one but `program`."""
    directory = tmp_path / "bin"
    directory.mkdir()
    for entry in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(entry):
            continue
        for name in os.listdir(entry):
            if name != program and not (directory / name).exists() and shutil.which(name, path=entry):
                (directory / name).symlink_to(os.path.join(entry, name))
    return str(directory)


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
