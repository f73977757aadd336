"""What ctest tells the test modules: the paths of the programs and tools under test,
one option each, read through the `option` fixture."""

import pytest

# Each option and what it names. An option a module needs and was not given skips none of
# its cases: it fails them, so that a test wired wrongly in CMake cannot pass.
OPTIONS = {
    "program": "the program under test",
    "readelf": "GNU readelf",
    "objdump": "GNU objdump",
}


def pytest_addoption(parser):
    for name, meaning in OPTIONS.items():
        parser.addoption(f"--{name.replace('_', '-')}", help=meaning)


@pytest.fixture(scope="session")
def option(request):
    """option("name"): the value ctest gave for --name."""

    def value(name):
        given = request.config.getoption(name)
        if given is None:
            pytest.fail(f"ctest gave no --{name.replace('_', '-')} ({OPTIONS[name]})")
        return given

    return value
