"""What a Windows user downloads: the zip, which holds the exe, its README, its licence
and the notices of the runtime linked in; the exe in it is the one the tests ran, a
32-bit console exe that starts on a clean Windows, randomises its addresses, protects its
stack, has no time stamp and (built for Release or MinSizeRel) no symbol table, says what
it is and who made it in its properties and carries its icon and its manifest.
`cmake --install --strip` must put the same exe in place."""

import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree
import zipfile

import pytest

from icon_images import WINDOWS_SIZES, group_icon_images, ico_images, image_size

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
PACKAGE = ["LICENSE.txt", "NEWS.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "parnost.exe"]
TEXT_FILES = ["LICENSE.txt", "NEWS.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"]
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


@pytest.fixture(scope="module")
def packed(option):
    """The zip that cpack makes in the build: each file's name and bytes."""
    build, name = option("build"), option("zip")
    made = subprocess.run([option("cpack"), "-G", "ZIP", "-C", option("config")], cwd=build, capture_output=True,
                          text=True)
    assert made.returncode == 0, f"cpack failed:\n{made.stdout}{made.stderr}"
    with zipfile.ZipFile(os.path.join(build, name)) as package:
        return {member: package.read(member) for member in package.namelist()}


@pytest.fixture(scope="module")
def exe(packed, tmp_path_factory):
    """The exe in the zip, as a file."""
    assert "parnost.exe" in packed, "the zip holds no parnost.exe"
    path = tmp_path_factory.mktemp("unpacked") / "parnost.exe"
    path.write_bytes(packed["parnost.exe"])
    return str(path)


@pytest.fixture(scope="module")
def dump(exe, option):
    return subprocess.run([option("objdump"), "-p", exe], capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def resources(exe, option):
    """The exe's resources as windres decompiles them."""
    decompiled = subprocess.run([option("windres"), "-i", exe, "-O", "rc"], capture_output=True, text=True)
    assert decompiled.returncode == 0, f"no resources: {decompiled.stderr.strip()}"
    return decompiled.stdout


@pytest.fixture(scope="module")
def compiled_resources(exe, option, tmp_path_factory):
    """The exe's resources as a compiled resource file."""
    path = tmp_path_factory.mktemp("resources") / "parnost.res"
    subprocess.run([option("windres"), "-i", exe, "-O", "res", "-o", str(path)], check=True)
    return path.read_bytes()


def test_zip_holds_exactly_its_files(packed):
    assert sorted(packed) == PACKAGE


@pytest.mark.parametrize("name", TEXT_FILES)
def test_text_file_for_notepad(packed, name):
    assert name in packed, f"the zip holds no {name}"
    text = packed[name]
    assert not re.search(rb"(?<!\r)\n|\r(?!\n)", text) and text.endswith(b"\r\n"), "not every line ends in CRLF"
    assert text.isascii(), "not plain ASCII"


def test_licence_is_the_sources(packed, option):
    assert packed.get("LICENSE.txt", b"").replace(b"\r\n", b"\n") == contents(option("licence"))


def test_notices_of_the_runtime(packed):
    notices = packed.get("THIRD-PARTY-NOTICES.txt", b"")
    assert [wanted for wanted in NOTICES if wanted not in notices] == []


def test_exe_is_the_one_tested(exe, option):
    assert contents(exe) == contents(option("program"))


def test_exe_header(dump):
    assert "file format pei-i386" in dump, "not a PE32 file for Intel 80386"
    assert re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", dump), "not a console program"
    for flag in ("DYNAMIC_BASE", "NX_COMPAT"):
        assert re.search(rf"^\s+{flag}$", dump, re.M), f"DllCharacteristics lack {flag}"
    assert re.search(r"Time/Date\s+Thu Jan  1 00:00:00 1970", dump), "the PE header holds a time stamp"


# The build types that strip the exe as it links, of which the zip users download is
# made; a Debug or RelWithDebInfo exe keeps its symbols, for a debugger.
STRIPPED = ("Release", "MinSizeRel")


def test_exe_has_no_symbol_table(exe, option):
    if option("config") not in STRIPPED:
        pytest.skip(f"a {option('config')} exe keeps its symbols: {' and '.join(STRIPPED)} strip it")
    symbols = subprocess.run([option("objdump"), "-t", exe], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^SYMBOL TABLE:\s*^no symbols$", symbols, re.M), "the exe has a symbol table: it is not stripped"


def test_exe_has_stack_protector(exe):
    assert STACK_PROTECTOR_FAILURE in contents(exe)


def test_exe_imports_only_what_windows_ships(dump):
    foreign = [dll for dll in re.findall(r"DLL Name: (\S+)", dump) if not SYSTEM_DLL.fullmatch(dll)]
    assert not foreign, f"imports {foreign}, which Windows does not ship"


def test_version_resource(resources, option):
    version = option("project_version")
    want = {
        "CompanyName": "Borven Dustel",
        "FileDescription": "Tells whether a whole number is even or odd",
        "FileVersion": version,
        "ProductName": "parnost",
        "ProductVersion": version,
        "OriginalFilename": "parnost.exe",
        # What the Details tab of the exe's Properties shows as its Copyright.
        "LegalCopyright": "Made by Borven Dustel; MIT licence",
    }
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', resources))
    assert {key: values.get(key) for key in want} == want
    numbers = ", ".join((version.split(".") + ["0"] * 4)[:4])
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        assert re.search(rf"^\s*{field} {numbers}$", resources, re.M), f"{field} is not {numbers}"


def test_manifest(resources):
    manifest = re.search(r"^1 24 .*?\nBEGIN\n(.*?)\nEND", resources, re.M | re.S)
    assert manifest, "no manifest"
    xml = "".join(
        re.sub(r'""', '"', line)[1:-1].replace("\\n", "\n")
        for line in (line.strip() for line in manifest.group(1).splitlines())
    )
    root = ElementTree.fromstring(xml)
    assert root.tag == f"{MANIFEST}assembly", f"the manifest is a {root.tag}, not an assembly"
    level = root.find(f"{TRUST}trustInfo/{TRUST}security/{TRUST}requestedPrivileges/{TRUST}requestedExecutionLevel")
    assert level is not None and level.get("level") == "asInvoker", "the manifest does not run it as the invoker"
    found = {system.get("Id") for system in root.iter(f"{COMPATIBILITY}supportedOS")}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in found]
    assert not missing, f"the manifest does not name {missing} as supported"


def test_exe_carries_the_icon(compiled_resources, option):
    """One icon group, which Explorer, the taskbar and the console window take, of the
    images of doc/icon/parnost.ico."""
    groups = group_icon_images(compiled_resources)
    assert len(groups) == 1, f"{len(groups)} icon groups"
    (images,) = groups.values()
    assert [entry for entry, _ in images] == [(size, size) for size in WINDOWS_SIZES]
    for entry, image in images:
        assert image is not None, f"the group's {entry} image is missing"
        assert image_size(image) == entry, f"the group's {entry} image is {image_size(image)}"
    ico = os.path.join(option("source"), "doc", "icon", "parnost.ico")
    assert images == ico_images(contents(ico)), f"the images are not those of {ico}"


def test_install_strip_puts_the_tested_exe(option, tmp_path):
    installed = subprocess.run([option("cmake"), "--install", option("build"), "--config", option("config"),
                                "--prefix", str(tmp_path), "--strip"], capture_output=True, text=True)
    assert installed.returncode == 0, f"cmake --install --strip failed:\n{installed.stdout}{installed.stderr}"
    assert contents(tmp_path / "parnost.exe") == contents(option("program")), "the exe put in place is not the one tested"
