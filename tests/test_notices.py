"""The notices of the code of others in the program, as its link map shows the link took
it: for each library file or member that the map names, the notice it needs is there
with its copyright lines (gdtoa's Lucent and David M. Gay notices, the MinGW-w64
copyright line, libssp named, and glibc's and GCC's libraries); exactly the components
that doc/notices/members.txt files the map's files under are credited, and the C++
library compiled in from its headers, nothing that was not linked; each notice of what
came from a Debian package has its copyright lines as that package's copyright file
states them; the Debian package of every file linked, as dpkg finds it, is named, with
the version and source package that dpkg knows; and a map with one more library member than doc/notices/members.txt
knows stops the notices with that member's name and leaves none written. The notices
name where parnost's own sources are: the source archive of the release."""

import glob
import os
import re
import shutil
import subprocess

import pytest

import from_scratch

# What a member the map names asks the notices to hold, whitespace aside.
REQUIRED = [
    (r"libmingwex\.a\((.*-)?gdtoa\.o\)", "Copyright (C) 1997-2001 Lucent Technologies"),
    (r"libmingwex\.a\((.*-)?strtodnrp\.o\)", "Copyright (C) 2004, 2005 David M. Gay"),
    (r"libmingwex\.a\((.*-)?strtodnrp\.o\)", "Copyright (C) 1998, 2000 Lucent Technologies"),
    (r"libmingw32\.a\(", "Copyright (c) 2009-2016 the mingw-w64 project"),
    (r"libmingw32\.a\(", "Zope Public License (ZPL) Version 2.1"),
    (r"libssp\.a\(", "GCC's stack protector support library (libssp)"),
    (r"/libc\.a\(", "The GNU C Library (glibc): LGPL-2.1-or-later"),
    (r"/libc\.a\(", "GNU LESSER GENERAL PUBLIC LICENSE"),
    (r"LOAD .*/(crt1|rcrt1|Scrt1)\.o", "The GNU C Library (glibc): its start files"),
    (r"libstdc\+\+\.a\(", "GCC's C++ library (libstdc++)"),
    (r"libgcc\.a\(", "GCC's runtime support library (libgcc"),
    (r"libgcc\.a\(", "GCC RUNTIME LIBRARY EXCEPTION"),
    (r"libc\+\+\.a\(", "LLVM's C++ library (libc++"),
]
UNKNOWN = "libextra.a(extra.o)"


@pytest.fixture(scope="module")
def linked(option):
    """The link map, and the notices made of it."""
    build = option("build")
    notices = glob.glob(os.path.join(build, "THIRD-PARTY-NOTICES*"))
    assert len(notices) == 1, f"no notices in {build}"
    with open(os.path.join(build, "parnost.map")) as file:
        link_map = file.read()
    with open(notices[0], newline="") as file:
        return link_map, file.read()


def flat(text):
    return " ".join(text.split())


def linked_files(link_map, build):
    """Each file of others that the map loaded or took a member of: (path, member)."""
    taken = [(path, "-") for path in re.findall(r"^LOAD (\S+\.o(?:bj)?)$", link_map, re.M)]
    taken += re.findall(r"^([^ \t\n][^(\n]*)\(([^)\n]+)\)", link_map, re.M)
    own = os.path.realpath(build) + os.sep
    return sorted({(path, member) for path, member in taken
                   if os.path.isabs(path) and not os.path.realpath(path).startswith(own)})


def component_of(path, member, option):
    """The component that members.txt files the file or member under."""
    with open(os.path.join(option("source"), "doc", "notices", "members.txt")) as file:
        for rule in re.findall(r"^file (\S+) (\S+) (\S+)$", file.read(), re.M):
            if re.fullmatch(rule[0], os.path.basename(path)) and re.fullmatch(rule[1], member):
                return rule[2]
    return None


def credited(notices, option):
    """Each component whose notice the notices hold, and the part of them that is its."""
    items = re.split(r"\r?\n- ", re.split(r"\r?\n\r?\n\r?\n==========", notices)[0])[1:]
    found = {}
    for text in glob.glob(os.path.join(option("source"), "doc", "notices", "*.txt")):
        with open(text) as file:
            first = flat(file.readline())
        for item in items:
            if flat(item).startswith(first):
                found[os.path.basename(text)[:-len(".txt")]] = item
    return found


@pytest.mark.parametrize("member, line", REQUIRED, ids=[line for _, line in REQUIRED])
def test_notice_of_what_the_link_took(linked, member, line):
    link_map, notices = linked
    if not re.search(member, link_map, re.M):
        pytest.skip(f"the link took no {member} here")
    assert flat(line) in flat(notices), f"the link took {member}, but the notices lack {line!r}"


def test_nothing_unlinked_credited(linked, option):
    link_map, notices = linked
    components = {component_of(path, member, option) for path, member in linked_files(link_map, option("build"))}
    components.add("libc++" if re.search(r"/libc\+\+(abi)?\.(a|so)\b", link_map) else "libstdc++")
    assert sorted(credited(notices, option)) == sorted(components)


def packages_of(link_map, build):
    """The Debian package of each file the map names, as dpkg finds it."""
    found = set()
    for path in {path for path, _ in linked_files(link_map, build)}:
        for candidate in (os.path.realpath(path), path):
            done = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if done.returncode == 0:
                found.add(done.stdout.split(": ")[0].split(", ")[0])
                break
    return found


def test_packages_as_dpkg_knows_them(linked, option):
    if not shutil.which("dpkg"):
        pytest.skip("no dpkg here to say which package a file came from")
    named = re.findall(r"(?:Linked in from |;\s+)Debian's package (\S+) (\S+),\s+"
                       r"built from its source package (\S+) (\S+?)[.;]\r?$", linked[1], re.M)
    assert sorted({package for package, *_ in named}) == sorted(packages_of(linked[0], option("build")))
    for package, version, source, source_version in named:
        # One line for each architecture it is installed for, which share a version.
        known = from_scratch.run(["dpkg-query", "-W", "-f=${Version} ${source:Package} ${source:Version}\n",
                                  package]).stdout
        assert set(known.splitlines()) == {f"{version} {source} {source_version}"}, f"{package}: dpkg says {known!r}"


def test_copyright_lines_as_debian_states_them(linked, option):
    """Each copyright line of a notice, past its "Copyright" and "(C)", is in the
    copyright file of the package that the notice names; each such notice has one."""
    problems = []
    for component, item in credited(linked[1], option).items():
        packages = re.findall(r"Debian's package ([^\s:]+)", item)
        statements = re.findall(r"Copyright:?\s*(?:\([cC]\)\s*)?(.+)", item)
        if packages and not statements:
            problems.append(f"{component}: no copyright line")
        for package in packages:
            with open(f"/usr/share/doc/{package}/copyright", errors="replace") as file:
                stated = flat(file.read())
            problems += [f"{component}: {package}'s copyright file does not state {statement!r}"
                         for statement in statements if flat(statement) not in stated]
    assert problems == []


def test_names_the_sources(linked, option):
    archive = f"parnost-{option('project_version')}.tar.gz"
    assert flat(f"The sources of parnost {option('project_version')}: {archive}") in flat(linked[1])


def test_unknown_member_stops(option, tmp_path):
    """The build's own settings, with its map and one more member in it."""
    build = option("build")
    with open(os.path.join(build, "parnost.map")) as file:
        link_map = file.read()
    marker = "Archive member included to satisfy reference by file (symbol)\n\n"
    assert marker in link_map, "the map lists no archive member"
    extra_map = tmp_path / "parnost.map"
    extra_map.write_text(link_map.replace(marker, f"{marker}/usr/lib/{UNKNOWN}\n"
                                                  f"                              main.o (extra)\n", 1))
    with open(os.path.join(build, "notices", "settings.cmake")) as file:
        settings = file.read()
    output = tmp_path / "NOTICES"
    settings = re.sub(r"set\(map \[==\[.*?\]==\]\)", f"set(map [==[{extra_map}]==])", settings)
    settings = re.sub(r"set\(output \[==\[.*?\]==\]\)", f"set(output [==[{output}]==])", settings)
    settings = re.sub(r"set\(comment_in \[==\[.*?\]==\]\)", "set(comment_in [==[]==])", settings)
    (tmp_path / "settings.cmake").write_text(settings)
    done = subprocess.run([option("cmake"), f"-DSETTINGS={tmp_path / 'settings.cmake'}", "-P",
                           os.path.join(option("source"), "cmake", "notices.cmake")], capture_output=True, text=True)
    assert done.returncode != 0 and UNKNOWN in flat(done.stderr), f"{done.stdout}{done.stderr}"
    assert not output.exists(), "notices were written without the unknown member's"
