"""What ctest tells the test modules: the paths of the programs and tools under test,
one option each, read through the `option` fixture."""

import pytest

# Each option and what it names. An option a module needs and was not given fails its
# cases rather than skipping them, so that a test wired wrongly in CMake cannot pass.
OPTIONS = {
    "program": "the program under test",
    "fixture": "the program wrong in the one way that PARNOST_FAULT names",
    "readelf": "GNU readelf",
    "objdump": "GNU objdump",
    "manual": "the manual page's source",
    "windows_readme": "the Windows README's source",
    "windres": "the resource compiler, which decompiles the exe's resources",
    "build": "the build tree",
    "config": "the configuration built",
    "project_version": "the version in project()",
    "cmake": "cmake",
    "cpack": "cpack",
    "zip": "the name of the zip that cpack makes",
    "licence": "the LICENSE file of the sources",
}
# Options that may be given several times, each time one more word, and flags.
LISTS = {"emulator": "run the programs through this command (one word each time)"}
FLAGS = {"windows": "the programs are Windows programs"}


def pytest_addoption(parser):
    for name, meaning in OPTIONS.items():
        parser.addoption(f"--{name.replace('_', '-')}", help=meaning)
    for name, meaning in LISTS.items():
        parser.addoption(f"--{name.replace('_', '-')}", action="append", default=[], help=meaning)
    for name, meaning in FLAGS.items():
        parser.addoption(f"--{name.replace('_', '-')}", action="store_true", help=meaning)


@pytest.fixture(scope="session")
def option(request):
    """option("name"): the value ctest gave for --name."""

    def value(name):
        given = request.config.getoption(name)
        if given is None:
            pytest.fail(f"ctest gave no --{name.replace('_', '-')} ({OPTIONS[name]})")
        return given

    return value
