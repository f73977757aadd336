"""The manual page and the Windows README list exactly the exit statuses and the error
texts that the program gives in the case table, and the manual also the one told only
after the pause at a POSIX terminal. No document gives a status that the program does
not, and where one says when the status is 1 (README.md, the Linux README, the manual),
it names every cause of an error line."""

import re

import pytest

from cases import CASES, NO_NUMBER, OUT_OF_RANGE, READ_ERROR, RESTORE_FAILED

STATUSES = {case.status for case in CASES}
ERRORS = {line for case in CASES for line in case.stderr.splitlines()}
# Each error line's cause, as the documents word it where they say when the status is 1.
CAUSES = {
    NO_NUMBER: r"no number|no verdict|not start with a whole number",
    OUT_OF_RANGE: r"no number|no verdict|not start with a whole number",
    READ_ERROR: r"no number|no verdict|reading",
    "Greska: ispis nije uspio\n": r"output fail|writing fails",
    RESTORE_FAILED: r"terminal's settings",
}
DOCUMENTS = ("README.md", "doc/README-linux.txt", "doc/README-tarball.txt", "doc/README-windows.txt", "doc/parnost.1")


def read(option, name):
    with open(f"{option('source')}/{name}", encoding="utf-8") as file:
        return file.read()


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


def missing_causes(text):
    """The error lines whose cause `text` does not name."""
    return sorted(line.strip() for line, cause in CAUSES.items() if not re.search(cause, text, re.I))


def test_every_error_line_has_its_cause():
    assert sorted(line for line in ERRORS | {RESTORE_FAILED.strip()} if f"{line}\n" not in CAUSES) == [], \
        "an error line whose cause the documents are not checked to name"


@pytest.mark.parametrize("document", DOCUMENTS)
def test_document_gives_only_the_programs_statuses(document, option):
    text = " ".join(read(option, document).split())
    given = {int(status) for status in re.findall(r"\bstatus (?:is |of )?(\d+)\b", text)}
    assert sorted(given - STATUSES) == [], f"{document} gives exit statuses that the program does not"


@pytest.mark.parametrize("document", ["README.md", "doc/README-linux.txt"])
def test_readme_names_every_cause_of_status_1(document, option):
    text = " ".join(read(option, document).split())
    sentences = [sentence for sentence in re.split(r"(?<=\.) ", text)
                 if re.search(r"exit status (?:is )?1\b", sentence)]
    assert sentences, f"{document} does not say when the exit status is 1"
    for sentence in sentences:
        assert missing_causes(sentence) == [], f"{document} leaves out causes of status 1: {sentence}"


def test_manual_names_every_cause_of_status_1(option):
    with open(option("manual"), encoding="utf-8") as file:
        lines = mdoc_section(file.read(), "EXIT STATUS")
    told = " ".join(lines[lines.index(".It 1") + 1:lines.index(".Bl -tag -width Ds", lines.index(".It 1"))])
    assert missing_causes(told) == [], "the manual's status 1 leaves out causes"
