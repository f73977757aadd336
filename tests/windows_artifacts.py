#!/usr/bin/env python3
"""Checks what a Windows user gets: a 32-bit console exe that starts on a clean Windows,
and the zip that holds it with the README."""

import argparse
import re
import subprocess
import sys
import zipfile

# DLLs that every Windows ships; anything else (libstdc++-6.dll, libgcc_s_dw2-1.dll,
# libwinpthread-1.dll) keeps the program from starting there.
SYSTEM_DLL = re.compile(r"(?i)(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll")


def problems_of_exe(objdump, exe):
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    if "file format pei-i386" not in dump:
        yield "not a PE32 file for Intel 80386"
    if not re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", dump):
        yield "not a console program"
    for dll in re.findall(r"DLL Name: (\S+)", dump):
        if not SYSTEM_DLL.fullmatch(dll):
            yield f"imports {dll}, which Windows does not ship"


def problems_of_package(cpack, build_dir, zip_name):
    subprocess.run([cpack, "-G", "ZIP"], cwd=build_dir, capture_output=True, check=True)
    with zipfile.ZipFile(f"{build_dir}/{zip_name}") as package:
        names = sorted(package.namelist())
    if names != ["README.md", "parnost.exe"]:
        yield f"{zip_name} holds {names}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--zip", required=True)
    options = parser.parse_args()

    problems = list(problems_of_exe(options.objdump, options.exe))
    problems += problems_of_package(options.cpack, options.build_dir, options.zip)
    for problem in problems:
        print(f"FAIL {problem}")
    if not problems:
        print(f"ok   {options.exe} and {options.zip}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
