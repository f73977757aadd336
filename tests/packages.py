#!/usr/bin/env python3
"""Checks the Linux packages as users get them.

tarball: cpack -G TGZ in this build; the archive's exact list of files, each root's and
with its mode, in one folder named like the archive; unpacked with tar, the program needs
no shared library and answers as the case table says.

deb: a build from scratch with the shared runtime and cpack -G DEB; lintian reports no
error and no warning (a program of another architecture than the package's is an error);
the package's exact list of files, each root's and with its mode;
its dependencies computed, its copyright file machine-readable; unpacked with
dpkg-deb -x, the program answers as the case table says.

A cross build's program runs through the emulator that --emulator gives, one word each."""

import argparse
import io
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

import from_scratch
from cases import CASES
from report import report
from run_cases import run
from static_runtime import is_static

DEB_FILES = ["usr/bin/parnost", "usr/share/applications/parnost.desktop", "usr/share/doc/parnost/README.md",
             "usr/share/doc/parnost/changelog.gz", "usr/share/doc/parnost/copyright",
             "usr/share/man/man1/parnost.1.gz"]
PROGRAMS = {"bin/parnost", "usr/bin/parnost"}
# A number and a failed read: enough to show the unpacked program is the one tested.
SAMPLE_CASES = ("odd", "letters")
COPYRIGHT_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def tarball_name(version, machine):
    return f"parnost-{version}-linux-{machine}.tar.gz"


def deb_name(version, architecture):
    return f"parnost_{version}_{architecture}.deb"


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


def case_problems(program, emulator):
    with tempfile.TemporaryDirectory() as scratch:
        for case in CASES:
            if case.name in SAMPLE_CASES:
                for problem in run(case, emulator + [program], False, scratch):
                    yield f"{program}, case {case.name}: {problem}"


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def tarball_problems(options):
    subprocess.run([options.cpack, "-G", "TGZ", "-C", options.config], cwd=options.build, check=True,
                   stdout=subprocess.DEVNULL)
    name = tarball_name(options.version, options.machine)
    path = os.path.abspath(os.path.join(options.build, name))
    if not os.path.exists(path):
        yield f"cpack -G TGZ made no {name}"
        return
    top = name[:-len(".tar.gz")]
    with tarfile.open(path) as archive:
        yield from listing_problems(archive, top, options.installed)
    unpacked = os.path.join(options.work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    os.makedirs(unpacked)
    subprocess.run(["tar", "-xf", path], cwd=unpacked, check=True)
    program = os.path.join(unpacked, top, "bin", "parnost")
    if not is_static(options.readelf, program):
        yield f"{program} needs the dynamic loader or a shared library"
    yield from case_problems(program, options.emulator)


def deb_problems(options):
    builder = from_scratch.Builder(options)
    build = os.path.join(options.work, "shared")
    configured = builder.configure(build, *options.host_option, "-DPARNOST_STATIC_RUNTIME=OFF")
    if configured.returncode != 0:
        yield f"the shared-runtime build does not configure:\n{configured.stdout}{configured.stderr}"
        return
    builder.build(build)
    builder.pack(build, "DEB")
    name = deb_name(options.version, options.architecture)
    path = os.path.join(build, name)
    if not os.path.exists(path):
        yield f"cpack -G DEB made no {name}"
        return

    linted = subprocess.run([options.lintian, "--fail-on", "error,warning", path], capture_output=True, text=True)
    if linted.returncode != 0:
        yield f"lintian:\n{linted.stdout}{linted.stderr}"
    data = subprocess.run([options.dpkg_deb, "--fsys-tarfile", path], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        yield from listing_problems(archive, "", DEB_FILES)
    depends = output(options.dpkg_deb, "--field", path, "Depends")
    if not re.search(r"\blibc6 \(>= [0-9.]+\)", depends):
        yield f"Depends is {depends.strip()!r}, not what dpkg-shlibdeps finds (libc6 and its version)"

    unpacked = os.path.join(options.work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run([options.dpkg_deb, "-x", path, unpacked], check=True)
    with open(os.path.join(unpacked, "usr/share/doc/parnost/copyright"), encoding="utf-8") as file:
        copyright_lines = file.read().splitlines()
    if copyright_lines[:1] != [COPYRIGHT_FORMAT] or "License: Expat" not in copyright_lines:
        yield "the copyright file is not machine-readable or does not name the licence (Expat)"
    yield from case_problems(os.path.join(unpacked, "usr/bin/parnost"), options.emulator)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    kinds = parser.add_subparsers(dest="kind", required=True)
    tarball = kinds.add_parser("tarball")
    tarball.add_argument("--build", required=True, help="the build to pack")
    tarball.add_argument("--config", required=True)
    tarball.add_argument("--cpack", default="cpack")
    tarball.add_argument("--readelf", required=True)
    tarball.add_argument("--work", required=True, help="a directory to unpack in")
    tarball.add_argument("--installed", nargs="+", required=True, help="what cmake --install puts in place")
    deb = kinds.add_parser("deb")
    from_scratch.add_arguments(deb)
    deb.add_argument("--lintian", required=True)
    deb.add_argument("--dpkg-deb", required=True)
    tarball.add_argument("--machine", default=platform.machine(), help="the target's machine, as uname -m prints it")
    deb.add_argument("--architecture", help="the target's Debian architecture (default: this machine's)")
    for kind in (tarball, deb):
        kind.add_argument("--version", required=True, help="the version in project()")
        kind.add_argument("--emulator", action="append", default=[], help="run the program through this")
    options = parser.parse_args()
    if options.kind == "deb" and not options.architecture:
        options.architecture = output("dpkg", "--print-architecture").strip()
    if options.kind == "tarball":
        problems = list(tarball_problems(options))
        ok = f"{tarball_name(options.version, options.machine)} holds its files and a program that needs no library"
    else:
        problems = list(deb_problems(options))
        ok = f"{deb_name(options.version, options.architecture)} passes lintian and holds its files"
    return report(problems, ok)


if __name__ == "__main__":
    sys.exit(main())
