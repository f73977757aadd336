"""The suite itself never says "passed" for what it did not test: tests/check fails on a
tree that has no tests, or whose every test but the build was skipped, saying why and
showing each skipped test's install line, and so does each test preset; a suite whose
compiler is missing is reported as skipped with the line that installs it (an error
where the tools are required); and a PARNOST_PYTHON without pytest stops the configure
with what to install. tests/check uses the generator of the build it runs in, and needs
no other build tool (no make beside Ninja). The quick loop after an edit, with no build
between, tests the edited program. Without git, as in the release's source archive, the
sources are still exported, and the tests that need git are skipped with its install
line. `tests/check --help` says what it runs, its environment and exit statuses."""

import json
import os
import re
import subprocess

import pytest

from cases import CREDIT
from from_scratch import export, path_without


def build_tools(option, tmp_path, *missing):
    """The environment of a run with the enclosing build's generator, on a PATH without
    `missing`, where make, unless that generator needs it, only says that it is not
    installed (CMake would find one outside PATH)."""
    makes = () if "Makefiles" in option("generator") else ("make", "gmake")
    environment = {"CMAKE_GENERATOR": option("generator")}
    if missing or makes:
        environment["PATH"] = path_without(tmp_path, *missing, *makes)
    for make in makes:
        stand_in = os.path.join(environment["PATH"], make)
        with open(stand_in, "w") as script:
            script.write("#!/bin/sh\necho make is not installed here >&2\nexit 127\n")
        os.chmod(stand_in, 0o755)
    return environment


def check(source, *suites, **environment):
    """tests/check of the tree `source` on `suites`, with `environment` added: its exit
    status and its output. Its build trees are its own tree's, not those of a run that
    PARNOST_BUILD_ROOT sends elsewhere."""
    inherited = {name: value for name, value in os.environ.items() if name != "PARNOST_BUILD_ROOT"}
    done = subprocess.run([os.path.join(source, "tests", "check"), *suites], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=dict(inherited, **environment))
    return done.returncode, done.stdout + done.stderr


# A tests/CMakeLists.txt that registers no test, and one whose only tests are the build
# and a stand-in for a test whose tool is missing, as the suite registers them; what
# tests/check must say.
UNTESTED_TREES = {
    "no test": ("# no tests\n", ["the default suite has no test to run"]),
    "every test skipped": (
        'add_test(NAME build COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR})\n'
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
    status, output = check(tree, "default", **build_tools(option, tmp_path))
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


def test_every_test_preset_fails_on_no_tests(option, tmp_path):
    """Each test preset, run where nothing is registered yet."""
    with open(os.path.join(option("source"), "CMakePresets.json")) as presets:
        listed = presets.read()
    (tmp_path / "CMakePresets.json").write_text(listed)
    ctest = os.path.join(os.path.dirname(option("cmake")), "ctest")
    passed = []
    for preset in json.loads(listed)["testPresets"]:
        if not preset.get("hidden"):
            done = subprocess.run([ctest, "--preset", preset["name"]], cwd=tmp_path, capture_output=True)
            if done.returncode == 0:
                passed.append(preset["name"])
    assert passed == [], "these test presets pass where no test is registered"


@pytest.fixture(scope="module")
def without_git(option, tmp_path_factory):
    """An export of the sources, as the release's source archive holds them, configured
    with the default preset and the enclosing build's generator, the Windows build left
    out, on a PATH without git: the tree and the environment of its runs."""
    work = tmp_path_factory.mktemp("without-git")
    environment = dict(os.environ, **build_tools(option, work, "git"))
    tree = work / "tree"
    export(option("source"), tree)
    configured = subprocess.run([option("cmake"), "--preset", "default", "-G", option("generator"),
                                 "-DPARNOST_WINDOWS_TESTS=OFF"], cwd=tree, env=environment, capture_output=True,
                                text=True)
    assert configured.returncode == 0, f"{configured.stdout}{configured.stderr}"
    return tree, environment


def test_without_git_the_sources_export(option, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", path_without(tmp_path, "git"))
    export(option("source"), tmp_path / "copy")
    copied = set(os.listdir(tmp_path / "copy"))
    assert {"CMakeLists.txt", "src", "tests"} <= copied and not {name for name in copied if name.startswith("build")}


def test_without_git_its_tests_skipped(option, without_git):
    tree, environment = without_git
    ctest = [os.path.join(os.path.dirname(option("cmake")), "ctest"), "--test-dir", tree / "build-default",
             "-C", option("config"), "--show-only=json-v1"]
    listed = json.loads(subprocess.run(ctest, env=environment, capture_output=True, check=True).stdout)
    # A test of a program not yet built has no command to list.
    commands = {test["name"]: " ".join(test.get("command", [])) for test in listed["tests"]}
    for name in ("release", "reproducible"):
        assert re.search(r" skipped: .*apt-get install .*\bgit\b", commands.get(name, "")), (
            f"{name} without git: {commands.get(name)}")


def test_quick_loop_tests_the_edit(option, without_git):
    """An edit, then the quick loop, with no build between: the edited program fails."""
    tree, environment = without_git
    built = subprocess.run([option("cmake"), "--build", tree / "build-default", "--config", option("config"),
                            "--target", "parnost", "--parallel"], env=environment, capture_output=True, text=True)
    assert built.returncode == 0, f"{built.stdout}{built.stderr}"
    main = tree / "src" / "main.cpp"
    credit = CREDIT.strip()
    assert credit in main.read_text()
    main.write_text(main.read_text().replace(credit, credit + "!"))
    ctest = os.path.join(os.path.dirname(option("cmake")), "ctest")
    done = subprocess.run([ctest, "--preset", "quick", "-C", option("config"), "-R", "^cases$"], cwd=tree,
                          env=environment, capture_output=True, text=True)
    assert done.returncode != 0 and re.search(r"cases \.+\*\*\*Failed", done.stdout), (
        f"the quick loop passed the edited program's cases:\n{done.stdout}{done.stderr}")


def test_help(option):
    """tests/check --help: what it runs, its environment and exit statuses, status 0."""
    done = subprocess.run([os.path.join(option("source"), "tests", "check"), "--help"], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout.startswith("usage: tests/check"), done.stdout + done.stderr
    for said in ("default", "sanitize", "libcxx", "aarch64", "armhf", "PARNOST_REQUIRE_TEST_TOOLS", "PARNOST_BUILD_ROOT",
                 "CMAKE_GENERATOR", "Exit status"):
        assert said in done.stdout, f"--help does not say {said}"
