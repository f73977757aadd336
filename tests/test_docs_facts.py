"""The facts that the documents repeat, each held to its one home:
- the test tools: `.ci/run` installs exactly the Debian packages that tests/README.md's
  tool list names;
- the description in `project()`: the desktop entry's Comment, the manual's `.Nd` (with
  its verb in the imperative, as NAME lines have it), README.md's first paragraph, and,
  as the build made them, the metainfo's summary and the Debian package's;
- the installed files: doc/building.md's table names exactly what `installed_files` in
  posix.cmake lists (its rows "with glibc" only where the build installs them);
- the downloads: every package name in the documents is one of README.md's list, of the
  version in `project()`, and the list names this build's tarball beside its Debian
  package (the names that cpack gives them here) and the Windows zip.
"""

import re
import shlex

import pytest

# A package name as the documents write it: a tarball, a Debian package or a zip, not
# the source archive that `git archive` makes (parnost-1.0.0.tar.gz).
PACKAGE = re.compile(r"parnost(?:-[0-9][\w.]*-[\w.-]+?\.tar\.gz|_[0-9][\w.]*_\w+\.deb|-[0-9][\w.]*-\w+\.zip)")
DOCUMENTS = ("README.md", "doc/building.md", "doc/README-linux.txt", "doc/README-tarball.txt",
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
            if meaning.startswith("with glibc"):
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
