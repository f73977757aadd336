"""The Linux packages as users get them.

TestTarball: cpack -G TGZ in this build; the archive's exact list of files, each root's
and with its mode, in one folder named like the archive and the target's machine;
unpacked with tar, the program needs no shared library and answers as the case table
says.

TestDeb: a build from scratch with the shared runtime and cpack -G DEB, named for the
target's architecture; lintian reports no error and no warning (a program of another
architecture than the package's is an error); the package's exact list of files, each
root's and with its mode; its dependencies computed, its copyright file
machine-readable; unpacked with dpkg-deb -x, the program answers as the case table
says.

A cross build's programs run through the emulator that --emulator gives."""

import io
import os
import re
import subprocess
import tarfile

import pytest

import from_scratch
from cases import CASES, run as run_case
from test_static_runtime import is_static

DEB_FILES = ["usr/bin/parnost", "usr/share/applications/parnost.desktop", "usr/share/doc/parnost/README.md",
             "usr/share/doc/parnost/changelog.gz", "usr/share/doc/parnost/copyright",
             "usr/share/man/man1/parnost.1.gz"]
PROGRAMS = {"bin/parnost", "usr/bin/parnost"}
# A number and a failed read: enough to show the unpacked program is the one tested.
SAMPLE_CASES = [case for case in CASES if case.name in ("odd", "letters")]
COPYRIGHT_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def tarball_name(option):
    return f"parnost-{option('project_version')}-linux-{option('machine')}.tar.gz"


def deb_name(option):
    return f"parnost_{option('project_version')}_{option('architecture')}.deb"


def listing_problems(archive, top, files):
    """What differs from the exact list `files` (under the folder `top`, if any): each
    file root's, 0755 for the program and 0644 for the rest; directories only those that
    hold the files, root's and 0755."""
    prefix = f"{top}/" if top else ""
    wanted = {prefix + name for name in files}
    folders = {prefix + name.rsplit("/", depth)[0] for name in files for depth in range(1, name.count("/") + 1)}
    if top:
        folders.add(top)
    found = set()
    for member in archive.getmembers():
        name = member.name[2:] if member.name.startswith("./") else member.name
        name = name.rstrip("/")
        if member.uid != 0 or member.gid != 0 or member.uname not in ("", "root") or member.gname not in ("", "root"):
            yield f"{name} is owned by {member.uname or member.uid}:{member.gname or member.gid}, not root"
        if member.isdir() and name in folders:
            mode = 0o755
        elif member.isfile() and name in wanted:
            mode = 0o755 if name[len(prefix):] in PROGRAMS else 0o644
            found.add(name)
        else:
            yield f"{name} should not be in the package"
            continue
        if member.mode != mode:
            yield f"{name} has mode {member.mode:04o}, want {mode:04o}"
    for name in sorted(wanted - found):
        yield f"{name} is missing"


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


class TestTarball:
    @pytest.fixture(scope="class")
    def tarball(self, option, tmp_path_factory):
        work = tmp_path_factory.mktemp("tarball")
        from_scratch.run([option("cpack"), "-G", "TGZ", "-C", option("config"), "-B", work], cwd=option("build"))
        name = tarball_name(option)
        assert (work / name).exists(), f"cpack -G TGZ made no {name}"
        return work / name

    @pytest.fixture(scope="class")
    def unpacked_program(self, tarball, tmp_path_factory):
        unpacked = tmp_path_factory.mktemp("unpacked")
        from_scratch.run(["tar", "-xf", tarball], cwd=unpacked)
        return os.fspath(unpacked / tarball.name[:-len(".tar.gz")] / "bin" / "parnost")

    def test_files(self, tarball, option):
        with tarfile.open(tarball) as archive:
            problems = list(listing_problems(archive, tarball.name[:-len(".tar.gz")], option("installed")))
        assert not problems, "\n".join(problems)

    def test_program_needs_no_library(self, unpacked_program, option):
        assert is_static(option("readelf"), unpacked_program), "the program needs the dynamic loader or a library"

    @pytest.mark.parametrize("case", SAMPLE_CASES, ids=lambda case: case.name)
    def test_program_answers(self, unpacked_program, case, option, tmp_path):
        assert run_case(case, [*option("emulator"), unpacked_program], False, tmp_path) == []


class TestDeb:
    @pytest.fixture(scope="class")
    def deb(self, option, tmp_path_factory):
        builder = from_scratch.Builder(option)
        build = os.fspath(tmp_path_factory.mktemp("shared"))
        builder.configured(build, "-DPARNOST_STATIC_RUNTIME=OFF")
        builder.build(build)
        builder.pack(build, "DEB")
        name = deb_name(option)
        assert os.path.exists(os.path.join(build, name)), f"cpack -G DEB made no {name}"
        return os.path.join(build, name)

    @pytest.fixture(scope="class")
    def unpacked(self, deb, option, tmp_path_factory):
        unpacked = tmp_path_factory.mktemp("unpacked")
        from_scratch.run([option("dpkg_deb"), "-x", deb, unpacked])
        return unpacked

    def test_lintian(self, deb, option):
        linted = subprocess.run([option("lintian"), "--fail-on", "error,warning", deb], capture_output=True, text=True)
        assert linted.returncode == 0, f"lintian:\n{linted.stdout}{linted.stderr}"

    def test_files(self, deb, option):
        data = subprocess.run([option("dpkg_deb"), "--fsys-tarfile", deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            problems = list(listing_problems(archive, "", DEB_FILES))
        assert not problems, "\n".join(problems)

    def test_depends_computed(self, deb, option):
        depends = output(option("dpkg_deb"), "--field", deb, "Depends")
        assert re.search(r"\blibc6 \(>= [0-9.]+\)", depends), (
            f"Depends is {depends.strip()!r}, not what dpkg-shlibdeps finds (libc6 and its version)")

    def test_copyright_machine_readable(self, unpacked):
        lines = (unpacked / "usr/share/doc/parnost/copyright").read_text(encoding="utf-8").splitlines()
        assert lines[:1] == [COPYRIGHT_FORMAT] and "License: Expat" in lines, (
            "the copyright file is not machine-readable or does not name the licence (Expat)")

    @pytest.mark.parametrize("case", SAMPLE_CASES, ids=lambda case: case.name)
    def test_program_answers(self, unpacked, case, option, tmp_path):
        assert run_case(case, [*option("emulator"), os.fspath(unpacked / "usr/bin/parnost")], False, tmp_path) == []
