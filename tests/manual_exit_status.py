#!/usr/bin/env python3
"""Checks that the manual page's EXIT STATUS section lists exactly the exit statuses and
the error texts that the program gives in the case table."""

import argparse
import re
import sys

from cases import CASES
from report import report


def section(page, title):
    """The lines of the mdoc section `title`, None if the page has none."""
    found = re.search(rf"^\.Sh {re.escape(title)}\n(.*?)(?=^\.Sh |\Z)", page, re.M | re.S)
    return found.group(1).splitlines() if found else None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("manual")
    options = parser.parse_args()
    with open(options.manual, encoding="utf-8") as file:
        lines = section(file.read(), "EXIT STATUS")
    if lines is None:
        return report(["the manual page has no EXIT STATUS section"], "")

    listed_statuses = {int(line.split()[1]) for line in lines if re.fullmatch(r"\.It \d+", line)}
    listed_errors = {re.fullmatch(r'\.It Li "(.*)"', line).group(1) for line in lines if line.startswith(".It Li ")}
    statuses = {case.status for case in CASES}
    errors = {line for case in CASES for line in case.stderr.splitlines()}
    problems = [f"exit status {status} is not listed" for status in sorted(statuses - listed_statuses)]
    problems += [f"exit status {status} is listed, but the program never gives it" for status in sorted(listed_statuses - statuses)]
    problems += [f"the error {error!r} is not listed" for error in sorted(errors - listed_errors)]
    problems += [f"the error {error!r} is listed, but the program never writes it" for error in sorted(listed_errors - errors)]
    return report(problems, f"EXIT STATUS lists the statuses {sorted(statuses)} and the {len(errors)} error texts")


if __name__ == "__main__":
    sys.exit(main())
