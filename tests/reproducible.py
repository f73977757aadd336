#!/usr/bin/env python3
"""Builds the same sources twice, in two directories of different depth and a few seconds
apart, and checks that the Linux program, the Windows exe and its zip come out the same
byte for byte."""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import time


def cmake(*arguments):
    subprocess.run(["cmake", *arguments], check=True, stdout=subprocess.DEVNULL)


def build(source, directory, options):
    """Builds into `directory`; returns the files a user gets, by name."""
    shutil.rmtree(directory, ignore_errors=True)
    host = os.path.join(directory, "host")
    cmake("-S", source, "-B", host, "-DBUILD_TESTING=OFF", *options.host_option)
    cmake("--build", host)
    made = {"parnost": os.path.join(host, "parnost")}
    if options.windows_toolchain:
        windows = os.path.join(directory, "windows")
        cmake("-S", source, "-B", windows, "-DBUILD_TESTING=OFF",
              f"-DCMAKE_TOOLCHAIN_FILE={options.windows_toolchain}")
        cmake("--build", windows)
        subprocess.run(["cpack", "-G", "ZIP"], cwd=windows, check=True, stdout=subprocess.DEVNULL)
        made["parnost.exe"] = os.path.join(windows, "parnost.exe")
        made[options.zip] = os.path.join(windows, options.zip)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True, help="a directory to build in")
    parser.add_argument("--host-option", action="append", default=[], help="passed to the host build's cmake")
    parser.add_argument("--windows-toolchain")
    parser.add_argument("--zip", default="")
    options = parser.parse_args()
    # What the person building might have set would hide a difference.
    os.environ.pop("SOURCE_DATE_EPOCH", None)

    first = build(options.source, os.path.join(options.work, "a"), options)
    time.sleep(3)
    second = build(options.source, os.path.join(options.work, "second", "build"), options)
    failed = 0
    for name in first:
        same = filecmp.cmp(first[name], second[name], shallow=False)
        print(f"{'ok  ' if same else 'FAIL'} {name}{'' if same else ' differs between the builds'}")
        failed += not same
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
