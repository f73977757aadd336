#!/usr/bin/env python3
"""Checks that the program is built as distributions build theirs: position independent,
with full RELRO, a stack that cannot be executed, and our own code stack-protected."""

import argparse
import re
import subprocess
import sys

from report import report


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def problems(readelf, objdump, program):
    if not re.search(r"Type:\s+DYN ", output(readelf, "-hW", program)):
        yield "not position independent (ELF type is not DYN)"
    segments = output(readelf, "-lW", program)
    if "GNU_RELRO" not in segments:
        yield "no RELRO segment"
    stack = re.search(r"GNU_STACK(?:\s+\S+){5}\s+(\S+)", segments)
    if not stack or "E" in stack.group(1):
        yield "the stack can be executed"
    if not re.search(r"\(FLAGS\)\s+.*BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", output(readelf, "-dW", program)):
        yield "relocations are not all made at start (no BIND_NOW): RELRO is partial"
    if "__stack_chk_fail" not in output(objdump, "-d", "--disassemble=main", program):
        yield "main has no stack protector"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("program")
    options = parser.parse_args()
    found = list(problems(options.readelf, options.objdump, options.program))
    return report(found, f"{options.program} is hardened")


if __name__ == "__main__":
    sys.exit(main())
