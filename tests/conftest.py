"""What ctest tells the test modules: the paths of the programs and tools under test,
one option each, read through the `option` fixture."""

import os

import pytest

# Each option and what it names. An option a module needs and was not given fails its
# cases rather than skipping them, so that a test wired wrongly in CMake cannot pass.
OPTIONS = {
    "program": "the program under test",
    "fixture": "the program wrong in the one way that PARNOST_FAULT names",
    "readelf": "GNU readelf",
    "objdump": "GNU objdump",
    "source": "the project's source tree",
    "build": "the build tree under test",
    "config": "the configuration under test",
    "generator": "the build's CMake generator",
    "cmake": "the build's cmake",
    "cpack": "the build's cpack",
    "project_version": "the version in project()",
    "cxx": "the build's C++ compiler",
    "flags": "the build's compile and link flags",
    "runtime": "PARNOST_STATIC_RUNTIME",
    "lintian": "lintian",
    "dpkg_deb": "dpkg-deb",
    "faketime": "faketime, which runs a command at another time",
    "minisign": "minisign, which signs and verifies the release's SHA256SUMS",
    "xvfb": "Xvfb",
    "xterm": "xterm",
    "gio": "GLib's gio",
    "xdotool": "xdotool",
    "rsvg_convert": "rsvg-convert, which draws the icon's images",
    "icotool": "icotool, which makes the Windows icon of them",
    "appstreamcli": "appstreamcli, which validates the AppStream metainfo",
    "release_day": "the release date, as the metainfo gives it (YYYY-MM-DD)",
    "machine": "the target's machine, as uname -m prints it there",
    "uname": "a program of the target's that prints its machine, as uname -m does",
    "architecture": "the target's Debian architecture",
    "manual": "the manual page's source",
    "windows_readme": "the Windows README's source",
    "windres": "the resource compiler, which decompiles the exe's resources",
    "zip": "the name of the zip that cpack makes",
    "licence": "the LICENSE file of the sources",
    "preloadable": "the program linked with the shared C library, into which a library can be preloaded",
    "slow_tcsetattr": "the library that holds back the program's tcsetattr",
    "pause_stand_in": "the Windows command interpreter's stand-in, whose PAUSE shows its text when the test says",
    "keyboard": "the Windows keyboard's stand-in, which tells of a key's release only when the test says",
    "pause_faults": "the library that troubles the pause's write and read in the way PARNOST_PAUSE_FAULT names",
}
# Options that may be given several times, each time one more word, and flags.
LISTS = {
    "emulator": "run the programs through this command (one word each time)",
    "host_option": "an option the build was configured with, for builds from scratch",
    "installed": "a file that cmake --install puts under the prefix",
}
FLAGS = {
    "windows": "the programs are Windows programs",
    "with_deb": "build the Debian package too",
    "with_tarball": "build the tarball too (the build has its runtime linked in)",
    "with_windows": "build the Windows program too",
    "fixed_address": "the target's C library has no start file for a position-independent static program",
    "waiting_cases": "the cases mostly wait: with -n auto, four run side by side for each core, at most 16",
}


def pytest_addoption(parser):
    for name, meaning in OPTIONS.items():
        parser.addoption(f"--{name.replace('_', '-')}", help=meaning)
    for name, meaning in LISTS.items():
        parser.addoption(f"--{name.replace('_', '-')}", action="append", default=[], help=meaning)
    for name, meaning in FLAGS.items():
        parser.addoption(f"--{name.replace('_', '-')}", action="store_true", help=meaning)


def pytest_xdist_auto_num_workers(config):
    """Workers that mostly wait need few cores, but each costs a core a third of a second
    to start."""
    if config.getoption("waiting_cases"):
        return min(16, 4 * len(os.sched_getaffinity(0)))
    return None


@pytest.fixture(scope="session")
def option(request):
    """option("name"): the value ctest gave for --name."""

    def value(name):
        given = request.config.getoption(name)
        if given is None:
            pytest.fail(f"ctest gave no --{name.replace('_', '-')} ({OPTIONS[name]})")
        return given

    return value
