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
}
# Options that may be given several times, each time one more word, and flags.
LISTS = {"emulator": "run the programs through this command (one word each time)"}
FLAGS = {
    "windows": "the programs are Windows programs",
    "fixed_address": "the program is linked -static, at a fixed address",
}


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
