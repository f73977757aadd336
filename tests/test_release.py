"""tools/release, as a releaser runs it: from two clones of one commit at different paths
and depths, under umasks 022 and 077, each signing with a minisign key made for the test,
side by side with a third run given no key. Both signed releases hold the same files,
byte for byte, SHA256SUMS and its signature included; SHA256SUMS names exactly the
downloads in the folder (each with its .sha256) and `sha256sum -c` passes; the signature
verifies with the public key, and fails once SHA256SUMS is changed, as `sha256sum -c`
does once a download is; without a key there is no signature and no error; the source
archive holds exactly the commit's files at the release's time; with a cross compiler
missing from PATH the release stops, names the package that installs it and makes no
folder."""

import filecmp
import os
import re
import shutil
import subprocess
import tarfile

import pytest

import from_scratch
from test_packages import checksum_problems

CONTACT = "Ana Packager <ana@example.org>"
COMMIT_DATE = "2001-06-15T12:00:00+00:00"
MISSING = ("i686-w64-mingw32-g++", "g++-mingw-w64-i686")


def release(clone, out, *arguments, umask=0o022, env=None):
    """Runs the clone's tools/release into `out`; returns the finished process."""
    return subprocess.run([os.path.join(clone, "tools", "release"), "--contact", CONTACT, "--no-tests", *arguments,
                           out], capture_output=True, text=True, umask=umask,
                          env=env or {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"})


@pytest.fixture(scope="module")
def work(option, tmp_path_factory):
    """A repository of the sources as they stand, committed, two clones of it, and a key."""
    work = tmp_path_factory.mktemp("release")
    repository = work / "repository"
    from_scratch.export(option("source"), repository)
    dated = dict(os.environ, GIT_AUTHOR_DATE=COMMIT_DATE, GIT_COMMITTER_DATE=COMMIT_DATE, GIT_AUTHOR_NAME="Someone",
                 GIT_COMMITTER_NAME="Someone", GIT_AUTHOR_EMAIL="someone@example.org",
                 GIT_COMMITTER_EMAIL="someone@example.org")
    for command in (["init", "-q"], ["add", "."], ["commit", "-q", "-m", "The release"]):
        from_scratch.run(["git", "-C", repository, *command], env=dated)
    clones = [work / "a", work / "b" / "deeper" / "parnost"]
    for clone in clones:
        from_scratch.run(["git", "clone", "-q", repository, clone])
    from_scratch.run([option("minisign"), "-G", "-W", "-p", work / "key.pub", "-s", work / "key"])
    return {"work": work, "repository": repository, "clones": clones}


@pytest.fixture(scope="module")
def releases(work):
    """The folders of the two signed releases and of the one without a key."""
    (first, second), base = work["clones"], work["work"]
    key = ["--minisign-key", os.fspath(base / "key")]
    runs = from_scratch.side_by_side(lambda: release(first, base / "out-a", *key),
                                     lambda: release(second, base / "b" / "out" / "release", *key, umask=0o077),
                                     lambda: release(first, base / "out-unsigned"))
    for done in runs:
        assert done.returncode == 0, f"tools/release failed:\n{done.stdout}{done.stderr}"
    return [base / "out-a", base / "b" / "out" / "release", base / "out-unsigned"]


def downloads(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("SHA256SUMS")
                  and not name.endswith(".sha256"))


def test_same_bytes_from_two_clones(releases):
    first, second, _ = releases
    assert sorted(os.listdir(first)) == sorted(os.listdir(second))
    differing = [name for name in sorted(os.listdir(first))
                 if not filecmp.cmp(first / name, second / name, shallow=False)]
    assert differing == [], f"differ between the clones: {differing}"


def test_every_download(releases, option):
    version = option("project_version")
    assert downloads(releases[0]) == sorted(
        [f"parnost-{version}-win32.zip", f"parnost-{version}.tar.gz",
         *(f"parnost-{version}-linux-{machine}.tar.gz" for machine in ("x86_64", "aarch64", "armv7l")),
         *(f"parnost_{version}_{architecture}.deb" for architecture in ("amd64", "arm64", "armhf"))])


def test_sums_cover_exactly_the_downloads(releases):
    folder = releases[0]
    sums = (folder / "SHA256SUMS").read_text()
    assert sorted(re.findall(r"^[0-9a-f]{64}  (\S+)$", sums, re.M)) == downloads(folder), sums
    assert len(sums.splitlines()) == len(downloads(folder))
    from_scratch.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder)
    problems = [problem for name in downloads(folder) for problem in checksum_problems(os.fspath(folder / name))]
    assert problems == []


def verify(option, folder, key):
    """The user's two steps, as doc/building.md gives them: the signature, then the sums."""
    signed = subprocess.run([option("minisign"), "-V", "-p", key, "-m", "SHA256SUMS"], cwd=folder,
                            capture_output=True, text=True)
    if signed.returncode != 0:
        return f"minisign: {signed.stdout}{signed.stderr}"
    summed = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
    return None if summed.returncode == 0 else f"sha256sum: {summed.stdout}{summed.stderr}"


@pytest.mark.parametrize("changed", [None, "SHA256SUMS", "parnost_{version}_amd64.deb"])
def test_signature(releases, work, option, changed, tmp_path):
    folder = tmp_path / "copy"
    shutil.copytree(releases[0], folder)
    if changed:
        path = folder / changed.format(version=option("project_version"))
        content = bytearray(path.read_bytes())
        content[len(content) // 2] ^= 1
        path.write_bytes(content)
    failure = verify(option, folder, work["work"] / "key.pub")
    if changed:
        assert failure, f"verified with {changed} changed"
    else:
        assert failure is None, failure


def test_no_key_no_signature(releases):
    assert [name for name in os.listdir(releases[2]) if name.startswith("SHA256SUMS")] == ["SHA256SUMS"]


def test_source_archive(releases, work, option):
    """The commit's files, under one folder named for the version, at the release's time."""
    version = option("project_version")
    tracked = from_scratch.run(["git", "-C", work["repository"], "ls-files"]).stdout.split()
    cmakelists = (work["repository"] / "CMakeLists.txt").read_text()
    epoch = int(re.search(r"^set\(PARNOST_RELEASE_EPOCH (\d+)\)", cmakelists, re.M).group(1))
    with tarfile.open(releases[0] / f"parnost-{version}.tar.gz") as archive:
        members = archive.getmembers()
    files = sorted(member.name[len(f"parnost-{version}/"):] for member in members if not member.isdir())
    assert files == sorted(tracked)
    assert {member.mtime for member in members} == {epoch}
    assert {(member.uid, member.gid) for member in members} == {(0, 0)}


def test_missing_tool_named(work, tmp_path):
    """PATH of every program but the Windows cross compiler."""
    tool, package = MISSING
    path = from_scratch.path_without(tmp_path, tool)
    done = release(work["clones"][0], tmp_path / "out", env=dict(os.environ, PATH=path))
    assert done.returncode != 0 and f"{tool} not found: apt-get install {package}" in done.stderr, (
        f"{done.stdout}{done.stderr}")
    assert not (tmp_path / "out").exists()
