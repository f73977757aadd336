#!/usr/bin/env python3
"""Checks what a Windows user gets: a 32-bit console exe that starts on a clean Windows,
randomises its addresses, protects its stack, says what it is in its properties and
carries its manifest; and the zip that holds it with the README."""

import argparse
import re
import subprocess
import sys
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


def problems_of_exe(objdump, exe):
    dump = subprocess.run([objdump, "-p", "-t", exe], capture_output=True, text=True, check=True).stdout
    if "file format pei-i386" not in dump:
        yield "not a PE32 file for Intel 80386"
    if not re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", dump):
        yield "not a console program"
    for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
        if not re.search(rf"^\s+{flag}$", dump, re.M):
            yield f"DllCharacteristics lack {flag}"
    if not re.search(r"Time/Date\s+Thu Jan  1 00:00:00 1970", dump):
        yield "the PE header holds a time stamp"
    if "__stack_chk_fail" not in dump:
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


def problems_of_package(cpack, config, build_dir, zip_name):
    packed = subprocess.run([cpack, "-G", "ZIP", "-C", config], cwd=build_dir, capture_output=True, text=True)
    if packed.returncode != 0:
        yield f"cpack failed:\n{packed.stdout}{packed.stderr}"
        return
    with zipfile.ZipFile(f"{build_dir}/{zip_name}") as package:
        names = sorted(package.namelist())
    if names != ["README.md", "parnost.exe"]:
        yield f"{zip_name} holds {names}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version", required=True, help="the version in project()")
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="the configuration to pack")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--zip", required=True)
    options = parser.parse_args()

    problems = list(problems_of_exe(options.objdump, options.exe))
    problems += problems_of_resources(options.windres, options.exe, options.version)
    problems += problems_of_package(options.cpack, options.config, options.build_dir, options.zip)
    return report(problems, f"{options.exe} and {options.zip}")


if __name__ == "__main__":
    sys.exit(main())
