"""The documents list exactly the exit statuses and the error texts that the program
gives in the case table."""

import re

from cases import CASES

STATUSES = {case.status for case in CASES}
ERRORS = {line for case in CASES for line in case.stderr.splitlines()}


def section(page, title):
    """The lines of the mdoc section `title`."""
    found = re.search(rf"^\.Sh {re.escape(title)}\n(.*?)(?=^\.Sh |\Z)", page, re.M | re.S)
    assert found, f"the page has no {title} section"
    return found.group(1).splitlines()


def test_manual_lists_the_table(option):
    with open(option("manual"), encoding="utf-8") as file:
        lines = section(file.read(), "EXIT STATUS")
    statuses = {int(line.split()[1]) for line in lines if re.fullmatch(r"\.It \d+", line)}
    errors = {re.fullmatch(r'\.It Li "(.*)"', line).group(1) for line in lines if line.startswith(".It Li ")}
    assert sorted(statuses) == sorted(STATUSES), "EXIT STATUS lists other statuses than the program gives"
    assert sorted(errors) == sorted(ERRORS), "EXIT STATUS lists other error texts than the program writes"
