"""The notices of the code of others in the program, as its link map shows the link took
it: for each library file or member that the map names, the notice it needs is there
with its copyright lines (gdtoa's Lucent and David M. Gay notices, the MinGW-w64
copyright line, libssp named, and glibc's and GCC's libraries); each Debian package
named as the source of what was linked is named with the version and source package
that dpkg knows; and a map with one more library member than doc/notices/members.txt
knows stops the notices with that member's name and leaves none written. The notices
name where parnost's own sources are: the source archive of the release."""

import glob
import os
import re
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


@pytest.mark.parametrize("member, line", REQUIRED, ids=[line for _, line in REQUIRED])
def test_notice_of_what_the_link_took(linked, member, line):
    link_map, notices = linked
    if not re.search(member, link_map, re.M):
        pytest.skip(f"the link took no {member} here")
    assert flat(line) in flat(notices), f"the link took {member}, but the notices lack {line!r}"


def test_packages_as_dpkg_knows_them(linked):
    named = re.findall(r"Linked in from Debian's package (\S+) (\S+),\s+"
                       r"built from its source package (\S+) (\S+?)[.;]\r?$", linked[1], re.M)
    if not named:
        pytest.skip("no Debian package provided the libraries here")
    for package, version, source, source_version in named:
        # One line for each architecture it is installed for, which share a version.
        known = from_scratch.run(["dpkg-query", "-W", "-f=${Version} ${source:Package} ${source:Version}\n",
                                  package]).stdout
        assert set(known.splitlines()) == {f"{version} {source} {source_version}"}, f"{package}: dpkg says {known!r}"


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
