#!/usr/bin/env python3
"""Builds the same sources twice, from two source trees and into two build trees at
different paths and depths, a few seconds apart, and checks that the Linux program (in
the configuration tested and with debug information), its tarball, the Debian package,
the Windows exe and its zip come out the same byte for byte."""

import argparse
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import time

import from_scratch


def configured(builder, build, *arguments, config=None):
    done = builder.configure(build, *arguments, config=config)
    if done.returncode != 0:
        raise SystemExit(f"{build} does not configure:\n{done.stdout}{done.stderr}")
    builder.build(build, config=config)


def packed(build, pattern):
    """The one package that cpack made in `build` whose name matches `pattern`."""
    found = glob.glob(os.path.join(build, pattern))
    if len(found) != 1:
        raise SystemExit(f"{build} holds {found or 'no package'}, want one {pattern}")
    return found[0]


def build(builder, directory, options):
    """Builds into `directory`; returns the files a user gets, by name."""
    made = {}
    for config in dict.fromkeys([options.config, "RelWithDebInfo"]):
        host = os.path.join(directory, f"host-{config}")
        configured(builder, host, *options.host_option, config=config)
        made[f"parnost ({config})"] = builder.program(host, "parnost", config)
    builder.pack(os.path.join(directory, f"host-{options.config}"), "TGZ")
    made["tarball"] = packed(os.path.join(directory, f"host-{options.config}"), f"parnost-{options.version}-*.tar.gz")
    if options.deb:
        shared = os.path.join(directory, "shared")
        configured(builder, shared, *options.host_option, "-DPARNOST_STATIC_RUNTIME=OFF")
        builder.pack(shared, "DEB")
        made["Debian package"] = packed(shared, f"parnost_{options.version}_*.deb")
    if options.windows_toolchain:
        windows = os.path.join(directory, "windows")
        configured(builder, windows, f"-DCMAKE_TOOLCHAIN_FILE={options.windows_toolchain}")
        builder.pack(windows, "ZIP")
        made["parnost.exe"] = builder.program(windows, "parnost.exe")
        made[options.zip] = os.path.join(windows, options.zip)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    from_scratch.add_arguments(parser)
    parser.add_argument("--windows-toolchain")
    parser.add_argument("--zip", default="")
    parser.add_argument("--version", required=True, help="the version in project()")
    parser.add_argument("--deb", action="store_true", help="build the Debian package too")
    options = parser.parse_args()
    # What the person building might have set would hide a difference.
    os.environ.pop("SOURCE_DATE_EPOCH", None)
    # The second source tree is a copy, git's metadata included (the zip's times come
    # from the last commit), without the build trees that live in the source tree.
    copy = os.path.join(options.work, "second", "source", "parnost")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(options.source, copy, symlinks=True, ignore=lambda directory, names: [
        name for name in names if directory == options.source and name.startswith("build")])

    first = build(from_scratch.Builder(options), os.path.join(options.work, "a"), options)
    time.sleep(3)
    second = build(from_scratch.Builder(options, source=copy), os.path.join(options.work, "second", "build"), options)
    failed = 0
    for name in first:
        same = filecmp.cmp(first[name], second[name], shallow=False)
        print(f"{'ok  ' if same else 'FAIL'} {name}{'' if same else ' differs between the builds'}")
        failed += not same
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
