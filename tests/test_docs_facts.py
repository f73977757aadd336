"""The facts that the documents repeat, each held to its one home:
- the test tools: `.ci/run` installs exactly the Debian packages that tests/README.md's
  tool list names;
- the description in `project()`: the desktop entry's Comment, the manual's `.Nd` (with
  its verb in the imperative, as NAME lines have it), README.md's first paragraph, and,
  as the build made them, the metainfo's summary and the Debian package's;
- the installed files: doc/building.md's table names exactly what `installed_files` in
  posix.cmake lists (its rows "only where the C library is glibc" only where the build installs them);
- the downloads: every package name in the documents is one of README.md's list, of the
  version in `project()`, and the list names this build's tarball beside its Debian
  package (the names that cpack gives them here) and the Windows zip;
- the settings: doc/building.md's options are the project's cache settings, and those it
  says are not checked against their choices are exactly those that `parnost_setting()`
  does not check;
- the homes of the tests: the file that tests/README.md says registers each test is the
  one that does, and its catalogue lists every test registered;
- CONTRIBUTING.md: the files of its map exist and every file of `src/` is in it, its
  build trees include every preset's, and it names every file outside tests/ that holds
  one of the program's texts;
- `--help`: a script that takes it answers with status 0 and names each of its options,
  the environment variables it reads and its exit statuses.
"""

import fnmatch
import glob
import json
import os
import re
import shlex
import subprocess

import pytest

from cases import CASES, CREDIT, EVEN, ODD, PROMPT, QUESTION, RESTORE_FAILED

# A package name as the documents write it: a tarball, a Debian package or a zip, not
# the source archive that `git archive` makes (parnost-1.0.0.tar.gz).
PACKAGE = re.compile(r"parnost(?:-[0-9][\w.]*-[\w.-]+?\.tar\.gz|_[0-9][\w.]*_\w+\.deb|-[0-9][\w.]*-\w+\.zip)")
DOCUMENTS = ("README.md", "CONTRIBUTING.md", "doc/building.md", "doc/README-linux.txt", "doc/README-tarball.txt",
             "doc/README-windows.txt", "doc/parnost.1", "tests/README.md", "bench/README.md")


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


@pytest.fixture(scope="module")
def source(option):
    return lambda name: read(f"{option('source')}/{name}")


@pytest.fixture(scope="module")
def cmake_values(option):
    """The values the configure settled: the cache's, and those it gave cpack."""
    build = option("build")
    values = dict(re.findall(r"^(\w+):\w+=(.*)$", read(f"{build}/CMakeCache.txt"), re.M))
    values.update(re.findall(r'^set\((\w+) "(.*)"\)$', read(f"{build}/CPackConfig.cmake"), re.M))
    return values


def section(text, title):
    """The text under the Markdown title `title`, up to the next title."""
    found = re.search(rf"^{re.escape(title)}\n(.*?)(?=^#+ |\Z)", text, re.M | re.S)
    assert found, f"no section {title!r}"
    return found.group(1)


def table_rows(text):
    """The cells of each body row of the Markdown tables in text."""
    cells = [[cell.strip() for cell in line.strip().strip("|").split("|")]
             for line in text.splitlines() if line.startswith("|")]
    rule = [all(re.fullmatch(r":?-+:?", cell) for cell in row) for row in cells] + [False]
    return [row for i, row in enumerate(cells) if not rule[i] and not rule[i + 1]]


def test_ci_installs_the_tools_that_the_readme_names(source):
    command = re.search(r"^apt-get install ((?:.*\\\n)*.*)$", source(".ci/run"), re.M).group(1)
    installed = {word for word in shlex.split(command.replace("\\\n", " "), comments=True)
                 if not word.startswith("-") and not word.startswith(">")}
    tools = section(source("tests/README.md"), "## Tools")
    named = {word for item in re.findall(r"^- .*(?:\n  .*)*", tools, re.M) for word in re.findall(r"`([^` ]+)`", item)}
    assert sorted(named - installed) == [], "tests/README.md names tools that .ci/run does not install"
    assert sorted(installed - named) == [], ".ci/run installs tools that tests/README.md does not name"


def test_description_is_that_of_project(source, cmake_values, option):
    description = cmake_values["CMAKE_PROJECT_DESCRIPTION"]
    verb, rest = description.split(" ", 1)
    comment = re.search(r"^Comment=(.*)$", source("doc/parnost.desktop"), re.M).group(1)
    assert comment == description, "the desktop entry's Comment"
    name = re.search(r"^\.Nd (.*)$", source("doc/parnost.1"), re.M).group(1)
    assert name == f"{verb.lower().removesuffix('s')} {rest}", "the manual's .Nd"
    first_paragraph = source("README.md").split("\n\n")[1].replace("\n", " ")
    assert f"{verb.lower()} {rest}" in first_paragraph, "README.md's first paragraph"
    metainfo = read(f"{option('build')}/io.github.borvendustel.parnost.metainfo.xml")
    assert re.search(r"<summary>(.*)</summary>", metainfo).group(1) == description, "the metainfo's summary"
    assert cmake_values["CPACK_PACKAGE_DESCRIPTION_SUMMARY"] == description, "the Debian package's"


def test_building_lists_the_installed_files(source, option):
    listed, optional = set(), set()
    for path_cell, meaning in table_rows(section(source("doc/building.md"), "# Building parnost")):
        for path in re.findall(r"`([^`]+)`", path_cell):
            choices = re.fullmatch(r"(.*)\{(.*)\}(.*)", path)
            paths = {f"{choices[1]}{middle}{choices[3]}" for middle in choices[2].split(",")} if choices else {path}
            listed |= paths
            if meaning.startswith("only where the C library is glibc"):
                optional |= paths
    installed = set(option("installed"))
    assert sorted(installed - listed) == [], "doc/building.md does not list these installed files"
    assert sorted(listed - optional - installed) == [], "doc/building.md lists files that are not installed"


def test_downloads_are_those_of_the_list(source, cmake_values, option):
    version = cmake_values["CMAKE_PROJECT_VERSION"]
    rows = table_rows(section(source("README.md"), "## Downloads"))
    listed = {name for row in rows for cell in row for name in PACKAGE.findall(cell)}
    for document in DOCUMENTS:
        assert sorted(set(PACKAGE.findall(source(document))) - listed) == [], \
            f"{document} names a package that README.md's list of downloads does not"
    assert sorted(name for name in listed if re.split(r"[-_]", name)[1] != version) == [], \
        f"README.md lists downloads of another version than {version}"
    assert option("zip") in listed, "the Windows zip"
    made_here = []
    if option("with_tarball"):
        made_here.append(f"{cmake_values['CPACK_PACKAGE_FILE_NAME']}.tar.gz")
    if option("architecture"):
        made_here.append(f"parnost_{version}_{option('architecture')}.deb")
    assert any(set(made_here) <= {name for cell in row for name in PACKAGE.findall(cell)} for row in rows), \
        f"README.md's list has no row of {' and '.join(made_here)}"


def cmake_files(root):
    return [read(path) for pattern in ("CMakeLists.txt", "cmake/**/*.cmake", "tests/CMakeLists.txt", "tests/*.cmake")
            for path in glob.glob(f"{root}/{pattern}", recursive=True)]


def test_building_says_which_settings_are_checked(source, option):
    code = "\n".join(cmake_files(option("source")))
    checked = set(re.findall(r"^\s*parnost_setting\((\w+)", code, re.M))
    unchecked = set(re.findall(r"^\s*(?:option\(|set\()(PARNOST_\w+)\s[^\n]*\bCACHE\b", code, re.M)) | \
        set(re.findall(r"^\s*option\((PARNOST_\w+)", code, re.M))
    building = source("doc/building.md")
    options = {re.fullmatch(r"`(\w+)`", row[0]).group(1) for row in table_rows(section(building, "## Options"))}
    assert sorted(options ^ (checked | unchecked)) == [], "doc/building.md's options are not the project's settings"
    but = re.search(r"Every setting but (.*?) takes its value in any case", " ".join(building.split()))
    assert but, "doc/building.md does not say which settings are checked"
    assert sorted(set(re.findall(r"`(\w+)`", but.group(1)))) == sorted(unchecked), \
        "doc/building.md names other settings as not checked than parnost_setting() leaves out"


def registered_tests(text):
    return set(re.findall(r"^\s*(?:add_pytest\(|add_test\(NAME )([\w.]+)", text, re.M))


def test_tests_readme_names_the_homes_of_the_tests(source):
    catalogue = section(source("tests/README.md"), "## Catalogue")
    listed = {name for row in table_rows(catalogue) for name in re.findall(r"`([^`]+)`", row[0])}
    homes = {name: registered_tests(source(f"tests/{name}"))
             for name in ("CMakeLists.txt", "posix.cmake", "windows.cmake", "windows_beside.cmake")}
    text = " ".join(catalogue.split())
    common = re.search(r"`tests/CMakeLists\.txt` registers (.*?);", text)
    assert common and set(re.findall(r"`([^`]+)`", common.group(1))) == homes["CMakeLists.txt"], \
        f"tests/CMakeLists.txt registers {sorted(homes['CMakeLists.txt'])}"
    windows = re.search(r"`windows\.cmake` the `([^`]+)` tests", text)
    assert windows, "tests/README.md does not say which tests windows.cmake registers"
    matching = {name for tests in homes.values() for name in tests if fnmatch.fnmatch(name, windows.group(1))}
    assert matching == homes["windows.cmake"], f"windows.cmake registers {sorted(homes['windows.cmake'])}"
    assert "`posix.cmake` all the others" in text, "tests/README.md does not say what posix.cmake registers"
    everywhere = set().union(*homes.values())
    assert sorted(everywhere ^ listed) == [], "the catalogue lists other tests than the CMake files register"


def test_contributing_maps_the_files(source, option):
    root = option("source")
    where = section(source("CONTRIBUTING.md"), "## Where each thing is")
    named = {path for row in table_rows(where) for path in re.findall(r"`([^`]+)`", row[0])}
    assert sorted(path for path in named if not glob.glob(f"{root}/{path}")) == [], \
        "CONTRIBUTING.md's map names files that are not there"
    unmapped = []
    for directory, _, files in os.walk(f"{root}/src"):
        for name in files:
            parts = os.path.relpath(os.path.join(directory, name), root).split(os.sep)
            folders = {"/".join(parts[:end]) + "/" for end in range(1, len(parts))}
            if "/".join(parts) not in named and not folders & named:
                unmapped.append("/".join(parts))
    assert sorted(unmapped) == [], "CONTRIBUTING.md's map does not say what these files hold"


def test_contributing_lists_the_presets_trees(source):
    trees = section(source("CONTRIBUTING.md"), "## The build trees")
    listed = {tree for row in table_rows(trees) for tree in re.findall(r"`([^`]+)`", row[0])}
    presets = json.loads(source("CMakePresets.json"))["configurePresets"]
    made = {preset["binaryDir"].removeprefix("${sourceDir}/") for preset in presets if "binaryDir" in preset}
    assert sorted(made - listed) == [], "CONTRIBUTING.md does not list these presets' trees"


# What a shell script takes: its options, the environment variables it reads (named in
# capitals) and the statuses it exits with.
SHELL_VARIABLES = {"PWD", "HOME", "PATH", "IFS", "OLDPWD"}


@pytest.mark.parametrize("script", ["tools/release", "tests/check"])
def test_help_names_what_the_script_takes(script, source, option):
    text = source(script)
    if "--help" not in text:
        pytest.skip(f"{script} takes no --help")
    done = subprocess.run(["sh", f"{option('source')}/{script}", "--help"], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    assert done.returncode == 0, f"{script} --help: status {done.returncode}\n{done.stderr}"
    helped = done.stdout
    options = set(re.findall(r"^\s*(?:[\w|* -]*\|\s*)?(--[\w-]+)(?=[ |)])", text, re.M)) - {"--help"}
    assert sorted(name for name in options if name not in helped) == [], f"{script} --help leaves out options"
    variables = set(re.findall(r"\$\{?([A-Z][A-Z0-9_]*)", text)) - SHELL_VARIABLES
    assert sorted(name for name in variables if name not in helped) == [], \
        f"{script} --help leaves out environment variables it reads"
    statuses = {"0"} | set(re.findall(r"\bexit (\d+)", text))
    told = re.search(r"exit status(.*)", helped, re.I | re.S)
    assert told, f"{script} --help does not say its exit statuses"
    assert sorted(status for status in statuses if not re.search(rf"\b{status}\b", told.group(1))) == [], \
        f"{script} --help leaves out exit statuses"


def source_files(root):
    """The files of the sources, relative to `root`: git's where it has them, so that
    nothing a person leaves in the checkout counts, else all but the build trees."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
        return [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):  # no git, or sources without it
        pass
    found = []
    for directory, folders, files in os.walk(root):
        # Not the build trees, wherever they are (those of the presets, build-*, may be
        # configured by now without a cache yet), nor git's own files.
        folders[:] = [name for name in folders if name not in (".git", "__pycache__")
                      and not (directory == root and name.startswith("build"))
                      and not os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))]
        found += [os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/") for name in files]
    return found


def test_contributing_names_every_home_of_a_text(source, option):
    root = option("source")
    texts = {line.strip() for text in (PROMPT, EVEN, ODD, CREDIT, QUESTION, RESTORE_FAILED)
             for line in text.splitlines()} | {line for case in CASES for line in case.stderr.splitlines()}
    changing = section(source("CONTRIBUTING.md"), "## Changing one of the program's texts")
    named = set(re.findall(r"`([^` ]+)`", changing))
    unnamed = []
    for path in source_files(root):
        if path.startswith("tests/") or path in named:
            continue
        try:
            with open(os.path.join(root, path), "rb") as file:
                content = file.read().decode("utf-8", "replace")
        except OSError:  # gone since it was listed, or not a file to read
            continue
        if any(text in content for text in texts):
            unnamed.append(path)
    assert sorted(unnamed) == [], "CONTRIBUTING.md does not name these files that hold the program's texts"
