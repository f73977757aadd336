"""The manual page and the Windows README list exactly the exit statuses and the error
texts that the program gives in the case table, and the manual also the one told only
after the pause at a POSIX terminal."""

import re

from cases import CASES, RESTORE_FAILED

STATUSES = {case.status for case in CASES}
ERRORS = {line for case in CASES for line in case.stderr.splitlines()}


def mdoc_section(page, title):
    """The lines of the mdoc section `title`."""
    found = re.search(rf"^\.Sh {re.escape(title)}\n(.*?)(?=^\.Sh |\Z)", page, re.M | re.S)
    assert found, f"the page has no {title} section"
    return found.group(1).splitlines()


def test_manual_lists_the_table(option):
    with open(option("manual"), encoding="utf-8") as file:
        lines = mdoc_section(file.read(), "EXIT STATUS")
    statuses = {int(line.split()[1]) for line in lines if re.fullmatch(r"\.It \d+", line)}
    errors = {re.fullmatch(r'\.It Li "(.*)"', line).group(1) for line in lines if line.startswith(".It Li ")}
    assert sorted(statuses) == sorted(STATUSES), "EXIT STATUS lists other statuses than the program gives"
    assert sorted(errors) == sorted(ERRORS | {RESTORE_FAILED.strip()}), "EXIT STATUS lists other error texts than the program writes"


def test_windows_readme_lists_the_table(option):
    with open(option("windows_readme"), encoding="ascii") as file:
        readme = file.read()
    # Each section is a title underlined with dashes, up to the next.
    found = re.search(r"^When something is wrong\n-+\n(.*?)(?=^[^\n]+\n-+\n|\Z)", readme, re.M | re.S)
    assert found, "the README has no section 'When something is wrong'"
    lines = found.group(1).splitlines()
    statuses = {int(re.match(r" +(\d+) ", line).group(1)) for line in lines if re.match(r" +\d+ ", line)}
    errors = {line.strip() for line in lines if re.match(r" +Greska: ", line)}
    assert sorted(statuses) == sorted(STATUSES), "the README lists other exit statuses than the program gives"
    assert sorted(errors) == sorted(ERRORS), "the README lists other error texts than the program writes"
