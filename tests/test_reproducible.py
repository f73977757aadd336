"""The same sources give the same bytes: built twice from scratch, side by side, into two
build trees at different paths and depths, once from the checkout and once from an
export of it placed inside another git repository, whose last commit is of 2001 and
which, where the tests run as root, another user owns (as in a container); the second
400 days later by its clock (faketime). The Linux program (in the configuration tested
and with debug information), its tarball, the Debian package, the Windows exe and its
zip must come out the same byte for byte, each package with the `.sha256` that sums it
beside it. A cross build's are its program (with its runtime choice), tarball and
package."""

import filecmp
import os

import pytest

import from_scratch
from test_packages import checksum_problems, deb_name, tarball_name

LATER = "+400d"
OLD_COMMIT = "2001-06-15T12:00:00+00:00"


def build_all(builder, directory, option):
    """Builds everything a user gets into `directory`, each build beside the others;
    returns the files by what they are."""
    config = option("config")
    made = {}

    def host(config, tarball):
        build = os.path.join(directory, f"host-{config}")
        builder.configured(build, config=config)
        builder.build(build, config=config)
        made["program" if tarball else "program with debug information"] = builder.program(build, "parnost", config)
        if tarball and option("with_tarball"):
            builder.pack(build, "External")
            made["tarball"] = os.path.join(build, tarball_name(option))

    def deb():
        build = os.path.join(directory, "shared")
        builder.configured(build, "-DPARNOST_STATIC_RUNTIME=OFF")
        builder.build(build)
        builder.pack(build, "External")
        made["Debian package"] = os.path.join(build, deb_name(option))

    def windows():
        build = os.path.join(directory, "windows")
        toolchain = os.path.join(builder.source, "cmake", "toolchains", "i686-w64-mingw32.cmake")
        builder.configured(build, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", host=False)
        builder.build(build)
        builder.pack(build, "ZIP")
        made["exe"] = builder.program(build, "parnost.exe")
        made["zip"] = os.path.join(build, f"parnost-{option('project_version')}-win32.zip")

    work = [lambda: host(config, True)]
    if config != "RelWithDebInfo":
        work.append(lambda: host("RelWithDebInfo", False))
    if option("with_deb"):
        work.append(deb)
    if option("with_windows"):
        work.append(windows)
    from_scratch.side_by_side(*work)
    return made


@pytest.fixture(scope="module")
def builds(option, tmp_path_factory):
    """What each of the two builds made, by what it is."""
    # What the person building might have set would hide a difference.
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    work = tmp_path_factory.mktemp("reproducible")
    repository = os.path.join(work, "second", "source")
    export = os.path.join(repository, "parnost")
    from_scratch.export(option("source"), export)
    dated = dict(env, GIT_AUTHOR_DATE=OLD_COMMIT, GIT_COMMITTER_DATE=OLD_COMMIT, GIT_AUTHOR_NAME="Someone",
                 GIT_COMMITTER_NAME="Someone", GIT_AUTHOR_EMAIL="someone@example.org",
                 GIT_COMMITTER_EMAIL="someone@example.org")
    for command in (["init", "-q"], ["add", "."], ["commit", "-q", "-m", "Another project"]):
        from_scratch.run(["git", "-C", repository, *command], env=dated)
    owner = from_scratch.another_user()
    if owner:
        for directory, _, files in os.walk(repository):
            for name in [directory, *(os.path.join(directory, file) for file in files)]:
                os.lchown(name, owner["user"], owner["group"])
    first = from_scratch.Builder(option, env=env)
    second = from_scratch.Builder(option, source=export, prefix=[option("faketime"), "-f", LATER], env=env)
    return from_scratch.side_by_side(lambda: build_all(first, os.path.join(work, "a"), option),
                                     lambda: build_all(second, os.path.join(work, "second", "build"), option))


@pytest.mark.parametrize("made", ["program", "program with debug information", "tarball", "Debian package", "exe",
                                  "zip"])
def test_same_bytes(builds, made):
    first, second = builds
    if made not in first:
        pytest.skip(f"no {made} in this build")
    assert filecmp.cmp(first[made], second[made], shallow=False), f"the {made} differs between the builds"


@pytest.mark.parametrize("made", ["tarball", "Debian package", "zip"])
def test_checksum_beside(builds, made):
    """Each package comes with the .sha256 file that sums it."""
    first, _ = builds
    if made not in first:
        pytest.skip(f"no {made} in this build")
    assert checksum_problems(first[made]) == []
