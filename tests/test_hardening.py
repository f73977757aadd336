"""The program is built as distributions build theirs: position independent, with full
RELRO, a stack that cannot be executed, and our own code stack-protected (a stack
protector in `main`), as GNU readelf and objdump read it; a cross build's are its
toolchain's. A program static at a fixed address (--fixed-address: `-static`, as the
armhf tarball's is) is not position independent, and, with no dynamic section to bind
late, has full RELRO by its RELRO segment alone."""

import re
import subprocess

import pytest


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def elf(option):
    """What readelf and objdump say of the program: its header, segments, dynamic
    section and main."""
    program, readelf = option("program"), option("readelf")
    return {
        "header": output(readelf, "-hW", program),
        "segments": output(readelf, "-lW", program),
        "dynamic": output(readelf, "-dW", program),
        "main": output(option("objdump"), "-d", "--disassemble=main", program),
    }


def test_position_independent(elf, option):
    if option("fixed_address"):
        pytest.skip("the C library links no position-independent static program here (no rcrt1.o)")
    assert re.search(r"Type:\s+DYN ", elf["header"]), "the ELF type is not DYN"


def test_full_relro(elf):
    assert "GNU_RELRO" in elf["segments"], "no RELRO segment"
    # Without a dynamic section nothing is bound late: the start code makes every
    # relocation before the segment is made read-only.
    if "There is no dynamic section" in elf["dynamic"]:
        return
    assert re.search(r"\(FLAGS\)\s+.*BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", elf["dynamic"]), (
        "relocations are not all made at start (no BIND_NOW): RELRO is partial"
    )


def test_stack_not_executable(elf):
    stack = re.search(r"GNU_STACK(?:\s+\S+){5}\s+(\S+)", elf["segments"])
    assert stack and "E" not in stack.group(1), "the stack can be executed"


def test_main_has_stack_protector(elf):
    assert "__stack_chk_fail" in elf["main"], "main has no stack protector"
