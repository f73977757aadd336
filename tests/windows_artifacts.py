#!/usr/bin/env python3
"""Checks what a Windows user downloads: the zip, which holds the exe, its README, its
licence and the notices of the runtime linked in; the exe in it is the one the tests ran, a 32-bit console exe that starts on a
clean Windows, randomises its addresses, protects its stack, has no time stamp, says
what it is in its properties and carries its manifest. `cmake --install --strip` must
put the same exe in place."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

from report import report

# DLLs that every Windows ships; anything else (libstdc++-6.dll, libgcc_s_dw2-1.dll,
# libwinpthread-1.dll, libssp-0.dll) keeps the program from starting there.
SYSTEM_DLL = re.compile(r"(?i)(kernel32|msvcrt|advapi32|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll")
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
MANIFEST = "{urn:schemas-microsoft-com:asm.v1}"
TRUST = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
# The zip's files; the text files are for Notepad: CRLF line ends, plain ASCII.
PACKAGE = ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "parnost.exe"]
TEXT_FILES = ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"]
# What the notices must name and hold for the runtime linked into the exe: the
# MinGW-w64 runtime's licence, and GCC's libraries' licence with its exception.
NOTICES = [b"MinGW-w64", b"ZPL-2.1", b"https://www.mingw-w64.org/", b"libstdc++", b"https://gcc.gnu.org/",
           b"Zope Public License (ZPL) Version 2.1", b"GNU GENERAL PUBLIC LICENSE", b"GCC RUNTIME LIBRARY EXCEPTION"]
# The text of the stack protector's failure routine (libssp's __stack_chk_fail), which
# the link takes in only when protected code calls it; a stripped exe has no symbol
# table to show the routine by.
STACK_PROTECTOR_FAILURE = b"*** stack smashing detected ***"


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def problems_of_exe(objdump, exe):
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    if "file format pei-i386" not in dump:
        yield "not a PE32 file for Intel 80386"
    if not re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", dump):
        yield "not a console program"
    for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
        if not re.search(rf"^\s+{flag}$", dump, re.M):
            yield f"DllCharacteristics lack {flag}"
    if not re.search(r"Time/Date\s+Thu Jan  1 00:00:00 1970", dump):
        yield "the PE header holds a time stamp"
    if STACK_PROTECTOR_FAILURE not in contents(exe):
        yield "no stack protector"
    for dll in re.findall(r"DLL Name: (\S+)", dump):
        if not SYSTEM_DLL.fullmatch(dll):
            yield f"imports {dll}, which Windows does not ship"


def problems_of_resources(windres, exe, version):
    decompiled = subprocess.run([windres, "-i", exe, "-O", "rc"], capture_output=True, text=True)
    if decompiled.returncode != 0:
        yield f"no resources: {decompiled.stderr.strip()}"
        return
    rc = decompiled.stdout
    numbers = ", ".join((version.split(".") + ["0"] * 4)[:4])
    want = {
        "CompanyName": "Borven Dustel",
        "FileDescription": "Tells whether a whole number is even or odd",
        "FileVersion": version,
        "ProductName": "parnost",
        "ProductVersion": version,
        "OriginalFilename": "parnost.exe",
    }
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    for key, value in want.items():
        if values.get(key) != value:
            yield f"version resource: {key} is {values.get(key)!r}, want {value!r}"
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        if not re.search(rf"^\s*{field} {numbers}$", rc, re.M):
            yield f"version resource: {field} is not {numbers}"

    manifest = re.search(r"^1 24 .*?\nBEGIN\n(.*?)\nEND", rc, re.M | re.S)
    if not manifest:
        yield "no manifest"
        return
    xml = "".join(
        re.sub(r'""', '"', line)[1:-1].replace("\\n", "\n")
        for line in (line.strip() for line in manifest.group(1).splitlines())
    )
    root = ElementTree.fromstring(xml)
    level = root.find(f"{TRUST}trustInfo/{TRUST}security/{TRUST}requestedPrivileges/{TRUST}requestedExecutionLevel")
    if level is None or level.get("level") != "asInvoker":
        yield "the manifest does not run it as the invoker"
    found = {os.get("Id") for os in root.iter(f"{COMPATIBILITY}supportedOS")}
    for guid, name in SUPPORTED_OS.items():
        if guid not in found:
            yield f"the manifest does not name {name} as supported"
    if root.tag != f"{MANIFEST}assembly":
        yield f"the manifest is a {root.tag}, not an assembly"


def problems_of_text(name, text):
    if re.search(rb"(?<!\r)\n|\r(?!\n)", text) or not text.endswith(b"\r\n"):
        yield f"{name}: not every line ends in CRLF"
    if not text.isascii():
        yield f"{name} is not plain ASCII"


def problems_of_package(options, scratch):
    made = subprocess.run(
        [options.cpack, "-G", "ZIP", "-C", options.config], cwd=options.build_dir, capture_output=True, text=True
    )
    if made.returncode != 0:
        yield f"cpack failed:\n{made.stdout}{made.stderr}"
        return
    with zipfile.ZipFile(os.path.join(options.build_dir, options.zip)) as package:
        names = sorted(package.namelist())
        if names != PACKAGE:
            yield f"{options.zip} holds {names}, want {PACKAGE}"
        packed = {name: package.read(name) for name in names}
    for name in TEXT_FILES:
        if name in packed:
            yield from problems_of_text(f"{options.zip}: {name}", packed[name])
    if "LICENSE.txt" in packed and packed["LICENSE.txt"].replace(b"\r\n", b"\n") != contents(options.licence):
        yield f"{options.zip}: LICENSE.txt is not {options.licence}"
    for wanted in NOTICES:
        if wanted not in packed.get("THIRD-PARTY-NOTICES.txt", wanted):
            yield f"{options.zip}: THIRD-PARTY-NOTICES.txt does not have {wanted.decode()!r}"
    if "parnost.exe" not in packed:
        return
    if packed["parnost.exe"] != contents(options.exe):
        yield f"the exe in {options.zip} is not {options.exe}, the one tested"
    exe = os.path.join(scratch, "parnost.exe")
    with open(exe, "wb") as file:
        file.write(packed["parnost.exe"])
    problems = list(problems_of_exe(options.objdump, exe))
    problems += problems_of_resources(options.windres, exe, options.version)
    yield from (f"{options.zip}: {problem}" for problem in problems)


def problems_of_install(options, prefix):
    installed = subprocess.run(
        [options.cmake, "--install", options.build_dir, "--config", options.config, "--prefix", prefix, "--strip"],
        capture_output=True,
        text=True,
    )
    if installed.returncode != 0:
        yield f"cmake --install --strip failed:\n{installed.stdout}{installed.stderr}"
    elif contents(os.path.join(prefix, "parnost.exe")) != contents(options.exe):
        yield f"cmake --install --strip puts in place an exe that is not {options.exe}, the one tested"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--exe", required=True, help="the exe that the other tests run")
    parser.add_argument("--version", required=True, help="the version in project()")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="the configuration to pack")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--licence", required=True, help="the LICENSE file of the sources")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        problems = list(problems_of_package(options, scratch))
        problems += problems_of_install(options, os.path.join(scratch, "installed"))
    return report(problems, f"{options.zip} and the exe in it")


if __name__ == "__main__":
    sys.exit(main())
