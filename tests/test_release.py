"""tools/release, as a releaser runs it, in a repository of the sources as they stand: one
commit dated its NEWS section's day, tagged v<version>, and an untagged one a minute later.
The tagged commit is released from two clones at different paths and depths, under
umasks 022 and 077, each signing with a minisign key made for the test, side by side
with a snapshot of the later commit given no key. Both signed releases hold the same
files, byte for byte, SHA256SUMS and its signature included; SHA256SUMS names exactly the
downloads in the folder (each with its .sha256) and `sha256sum -c` passes; the signature
verifies with the public key, and fails once SHA256SUMS is changed, as `sha256sum -c`
does once a download is; without a key there is no signature and no error; the source
archive is git's own of the commit released (`git get-tar-commit-id` names it), holding
exactly its files at its time; every file of every package is at the commit's time; the
Debian packages name the maintainer given, in the control file and in every changelog
entry; the snapshot names its commit in every file name, the packages' version, the
changelog and the metainfo, and its packages count Installed-Size as dpkg does; NEWS,
given an older section, is in every download (CRLF in the zip), each section an entry
of the Debian changelog and a release of the metainfo. Refused before anything is built,
with what is wrong and no folder: an untagged commit, a tag that names another version or
another commit, a changed checkout, NEWS dated another day, a maintainer that is the docs'
example or another placeholder or no "Name <address>", and a cross compiler missing from
PATH (naming the package that installs it). Interrupted (INT, TERM) while it builds, it ends
its builds, leaves no temporary files and ends with the signal's status.

Beside the downloads: the Debian source package of the glibc that the tarballs link,
which their notices name, each file as its .dsc and apt's index give it (a changed one
is caught); for each download a CycloneDX bill of materials, valid by CycloneDX's
schema (tests/cyclonedx; a broken one is caught), that names the download's checksum,
parnost's version and commit, each licence by SPDX identifier, and the Debian packages
that the download's notices name. Both are in SHA256SUMS. A build that links a C
library older than the newest installed for its architecture (the ARM cross package's,
or a version made older) stops the release's check. The source packages are kept in
the build tree (PARNOST_SOURCE_PACKAGES), fetched on the first run alone."""

import datetime
import filecmp
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import tarfile
import time
import xml.etree.ElementTree as ElementTree
import zipfile

import jsonschema
import pytest

import from_scratch
from test_packages import checksum_problems, installed_size_problems, package_times, unpack

# An address of a real domain that takes no mail: the example domains are refused.
CONTACT = "Ana Packager <ana-packager@users.noreply.github.com>"
MISSING = ("i686-w64-mingw32-g++", "g++-mingw-w64-i686")
OLDER_NOTES = "\n0.9.0 (2001-06-15)\n\n  * A test release, its <notes> & all.\n  * Its second note, of two\n    lines.\n"
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cyclonedx")


def release(clone, out, *arguments, umask=0o022, env=None, contact=CONTACT):
    """Runs the clone's tools/release into `out`; returns the finished process."""
    return subprocess.run([os.path.join(clone, "tools", "release"), "--contact", contact, "--no-tests", *arguments,
                           out], capture_output=True, text=True, umask=umask,
                          env=env or {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"})


def git(repository, *arguments, **how):
    return from_scratch.run(["git", "-C", repository, *arguments], **how).stdout.strip()


@pytest.fixture(scope="module", autouse=True)
def source_packages(option):
    """The source packages that the releases carry, fetched once into the build tree."""
    os.environ["PARNOST_SOURCE_PACKAGES"] = os.path.join(option("build"), "source-packages")
    yield
    del os.environ["PARNOST_SOURCE_PACKAGES"]


@pytest.fixture(scope="module")
def work(option, tmp_path_factory):
    """The repository, with its tagged commit a minute into the day that NEWS dates the
    version (the build's own time is the day's start), and the next commit a minute
    later; two clones of the tag, one of the later commit, and a key."""
    work = tmp_path_factory.mktemp("release")
    repository = work / "repository"
    from_scratch.export(option("source"), repository)
    version = option("project_version")
    day = re.search(rf"^{re.escape(version)} \((\d{{4}}-\d\d-\d\d)\)$", (repository / "NEWS").read_text(), re.M)
    assert day, f"NEWS has no section of {version}"
    tagged_time = int(datetime.datetime.fromisoformat(f"{day.group(1)}T00:01:00+00:00").timestamp())
    times = {"tagged": tagged_time, "later": tagged_time + 60}

    def commit(message, when):
        dated = dict(os.environ, GIT_AUTHOR_DATE=f"@{when}", GIT_COMMITTER_DATE=f"@{when}", GIT_AUTHOR_NAME="Someone",
                     GIT_COMMITTER_NAME="Someone", GIT_AUTHOR_EMAIL="someone@example.org",
                     GIT_COMMITTER_EMAIL="someone@example.org")
        git(repository, "add", ".", env=dated)
        git(repository, "commit", "-q", "-m", message, env=dated)
        return git(repository, "rev-parse", "HEAD")

    # An older release's notes below the newest, with what XML must escape.
    with open(repository / "NEWS", "a") as news:
        news.write(OLDER_NOTES)
    git(repository, "init", "-q")
    commits = {"tagged": commit("The release", times["tagged"])}
    git(repository, "-c", "user.name=Someone", "-c", "user.email=someone@example.org", "tag", "-a", "-m",
        f"parnost {version}", f"v{version}")
    with open(repository / "README.md", "a") as readme:
        readme.write("\nWork after the release.\n")
    commits["later"] = commit("After the release", times["later"])
    clones = [work / "a", work / "b" / "deeper" / "parnost"]
    for clone in clones:
        from_scratch.run(["git", "clone", "-q", "--branch", f"v{version}", repository, clone])
    from_scratch.run(["git", "clone", "-q", repository, work / "later"])
    from_scratch.run([option("minisign"), "-G", "-W", "-p", work / "key.pub", "-s", work / "key"])
    snapshot = (f"{version}+git{datetime.datetime.fromtimestamp(times['later'], datetime.timezone.utc):%Y%m%d}."
                f"{git(repository, 'rev-parse', '--short=7', commits['later'])}")
    return {"work": work, "repository": repository, "clones": clones, "commits": commits, "times": times,
            "versions": {"tagged": version, "later": snapshot}}


@pytest.fixture(scope="module")
def releases(work):
    """The folders of the two signed releases and of the snapshot without a key."""
    (first, second), base = work["clones"], work["work"]
    key = ["--minisign-key", os.fspath(base / "key")]
    runs = from_scratch.side_by_side(lambda: release(first, base / "out-a", *key),
                                     lambda: release(second, base / "b" / "out" / "release", *key, umask=0o077),
                                     lambda: release(base / "later", base / "out-snapshot", "--snapshot"))
    for done in runs:
        assert done.returncode == 0, f"tools/release failed:\n{done.stdout}{done.stderr}"
    return [base / "out-a", base / "b" / "out" / "release", base / "out-snapshot"]


# Which release shows what of a commit: the first of the tagged one, the snapshot of the
# later one.
RELEASED = {"tagged": 0, "later": 2}


def dsc_files(dsc):
    """The files that a .dsc names: {name: (size, SHA-256)}."""
    listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", dsc.read_text(), re.M).group(1)
    return {name: (int(size), digest) for digest, size, name in (line.split() for line in listed.splitlines())}


def source_packages_in(folder):
    return {name for dsc in folder.glob("*.dsc") for name in [dsc.name, *dsc_files(dsc)]}


def downloads(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("SHA256SUMS")
                  and not name.endswith((".sha256", ".cdx.json")) and name not in source_packages_in(folder))


def summed(folder):
    """What SHA256SUMS must name: every file but the sums and the .sha256 files."""
    return sorted(name for name in os.listdir(folder) if not name.startswith("SHA256SUMS")
                  and not name.endswith(".sha256"))


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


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
    assert sorted(name for name in os.listdir(releases[0]) if name.endswith(".cdx.json")) == sorted(
        f"{name}.cdx.json" for name in downloads(releases[0]))


def test_sums_cover_exactly_the_downloads(releases):
    folder = releases[0]
    sums = (folder / "SHA256SUMS").read_text()
    assert sorted(re.findall(r"^[0-9a-f]{64}  (\S+)$", sums, re.M)) == summed(folder), sums
    assert len(sums.splitlines()) == len(summed(folder))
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


@pytest.mark.parametrize("commit", RELEASED)
def test_source_archive(releases, work, commit):
    """git's own archive of the commit: it names the commit, and holds exactly its files
    under one folder named for the version, root's, 0644 or 0755, at the commit's time."""
    name = f"parnost-{work['versions'][commit]}"
    with gzip.open(releases[RELEASED[commit]] / f"{name}.tar.gz") as archive:
        tar = archive.read()
    named = subprocess.run(["git", "get-tar-commit-id"], input=tar, capture_output=True).stdout.decode().strip()
    assert named == work["commits"][commit], "git get-tar-commit-id does not name the commit released"
    tracked = git(work["repository"], "ls-tree", "-r", "--name-only", work["commits"][commit]).split("\n")
    with tarfile.open(releases[RELEASED[commit]] / f"{name}.tar.gz") as archive:
        members = archive.getmembers()
    assert {member.name.split("/")[0] for member in members} == {name}
    files = sorted(member.name[len(name) + 1:] for member in members if not member.isdir())
    assert files == sorted(tracked)
    assert {member.mtime for member in members} == {work["times"][commit]}
    assert {(member.uid, member.gid) for member in members} == {(0, 0)}
    assert {member.mode for member in members} <= {0o644, 0o755}


@pytest.mark.parametrize("commit", RELEASED)
def test_every_file_at_the_commits_time(releases, work, option, commit):
    """Each package's files and members, and the Debian changelog's newest entry, bear
    the time of the commit released."""
    folder, when = releases[RELEASED[commit]], work["times"][commit]
    wrong = {}
    for name in downloads(folder):
        if name.endswith((".deb", ".tar.gz")):
            times, _ = package_times(option, os.fspath(folder / name))
            wrong.update({f"{name}: {member}": time for member, time in times.items() if time != when})
    assert wrong == {}, f"{len(wrong)} not at the commit's time {when}, such as {sorted(wrong)[:3]}"


def changelog(option, deb, where):
    unpack(option("dpkg_deb"), deb, where)
    return gzip.decompress((where / "usr/share/doc/parnost/changelog.gz").read_bytes()).decode()


@pytest.mark.parametrize("commit", RELEASED)
def test_packages_name_the_maintainer(releases, work, option, commit, tmp_path):
    """--contact is the Maintainer of every Debian package and signs every entry of its
    changelog, the newest at the commit's time."""
    folder = releases[RELEASED[commit]]
    debs = [name for name in downloads(folder) if name.endswith(".deb")]
    assert len(debs) == 3
    when = datetime.datetime.fromtimestamp(work["times"][commit], datetime.timezone.utc)
    for deb in debs:
        maintainer = from_scratch.run([option("dpkg_deb"), "--field", folder / deb, "Maintainer"]).stdout.strip()
        assert maintainer == CONTACT, f"{deb}: Maintainer is {maintainer!r}"
        text = changelog(option, folder / deb, tmp_path / deb)
        trailers = re.findall(r"^ -- (.*)  (.*)$", text, re.M)
        assert trailers and {who for who, _ in trailers} == {CONTACT}, f"{deb}'s changelog is not signed by {CONTACT}"
        assert trailers[0][1] == f"{when:%a, %d %b %Y %H:%M:%S} +0000", f"{deb}'s changelog is not of the commit's time"


def notes(text):
    """Each section of NEWS: its version, day and notes, as a Debian changelog's entry
    holds them."""
    return re.findall(r"^(\d[\d.]*) \((\d{4}-\d\d-\d\d)\)\n\n(.*?)\n*(?=^\d|\Z)", text, re.M | re.S)


def items(text):
    """The notes of a section, each on one line."""
    return [" ".join(note.split()) for note in re.split(r"^  \* ", text, flags=re.M) if note.strip()]


def test_release_notes_in_every_download(releases, work, option, tmp_path):
    """NEWS as it is in the tarballs, with CRLF line ends in the zip; in the Debian
    packages, each section an entry of the changelog, the newest of the version at the
    release's time, and each section a release of the metainfo, its notes as items."""
    folder, version = releases[RELEASED["tagged"]], work["versions"]["tagged"]
    news = (work["repository"] / "NEWS").read_bytes()
    sections = notes(news.decode())
    assert [section[:2] for section in sections][1:] == [("0.9.0", "2001-06-15")]
    when = datetime.datetime.fromtimestamp(work["times"]["tagged"], datetime.timezone.utc)
    for name in downloads(folder):
        if name.endswith(".zip"):
            with zipfile.ZipFile(folder / name) as archive:
                assert archive.read("NEWS.txt") == news.replace(b"\n", b"\r\n"), f"{name}'s NEWS.txt"
        elif name.endswith(".tar.gz") and "linux" in name:
            with tarfile.open(folder / name) as archive:
                packed = archive.extractfile(f"{name[:-len('.tar.gz')]}/share/doc/parnost/NEWS").read()
            assert packed == news, f"{name}'s NEWS"
        elif name.endswith(".deb"):
            entries = re.findall(r"^parnost \((.*?)\) unstable; urgency=medium\n\n(.*?)\n\n -- .*?  (.*?)$",
                                 changelog(option, folder / name, tmp_path / name), re.M | re.S)
            dates = [f"{when:%a, %d %b %Y %H:%M:%S} +0000", "Fri, 15 Jun 2001 00:00:00 +0000"]
            assert entries == [(version, sections[0][2], dates[0]), ("0.9.0", sections[1][2], dates[1])]
            metainfo = tmp_path / name / "usr/share/metainfo/io.github.borvendustel.parnost.metainfo.xml"
            listed = [(release.get("version"), release.get("date"), [item.text for item in release.iter("li")])
                      for release in ElementTree.parse(metainfo).getroot().iter("release")]
            assert listed == [(version, f"{when:%Y-%m-%d}", items(sections[0][2])),
                              ("0.9.0", "2001-06-15", items(sections[1][2]))], f"{name}'s metainfo"


def test_snapshot_named_for_its_commit(releases, work, option, tmp_path):
    """Every file name, each package's version, its changelog's newest entry, its
    metainfo's newest release and each tarball's folder name the snapshot's version."""
    folder, version = releases[RELEASED["later"]], work["versions"]["later"]
    names = downloads(folder)
    assert [name for name in names if f"parnost-{version}" not in name and f"parnost_{version}_" not in name] == []
    for name in names:
        if name.endswith(".deb"):
            field = from_scratch.run([option("dpkg_deb"), "--field", folder / name, "Version"]).stdout.strip()
            assert field == version, f"{name} has Version {field}"
            text = changelog(option, folder / name, tmp_path / name)
            assert text.startswith(f"parnost ({version}) "), f"{name}'s changelog begins {text.splitlines()[0]!r}"
            metainfo = (tmp_path / name / "usr/share/metainfo/io.github.borvendustel.parnost.metainfo.xml").read_text()
            newest = re.search(r'<release version="([^"]*)" date="([^"]*)"', metainfo)
            day = datetime.datetime.fromtimestamp(work["times"]["later"], datetime.timezone.utc)
            assert newest and newest.groups() == (version, f"{day:%Y-%m-%d}"), f"{name}'s metainfo: {newest}"
        elif name.endswith(".tar.gz"):
            with tarfile.open(folder / name) as archive:
                tops = {member.name.split("/")[0] for member in archive.getmembers()}
            assert tops == {name[:-len(".tar.gz")]}, f"{name} holds {tops}"


@pytest.mark.parametrize("tagged, separator", [(True, "+"), (False, "~")])
def test_snapshot_sorts_beside_the_release(work, tmp_path, tagged, separator):
    """A snapshot of the commit after the release sorts after it, and one while the
    version's tag is in no commit's history sorts before it, as dpkg compares them: the
    version the builds are given, read by a cmake that only records it."""
    clone = tmp_path / "clone"
    from_scratch.run(["git", "clone", "-q", work["repository"], clone])
    if not tagged:
        untagged(clone, work)
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "cmake").write_text('#!/bin/sh\nprintf "%s\\n" "$@" >>"$RECORD"\nexit 1\n')
    (tools / "cmake").chmod(0o755)
    record = tmp_path / "arguments"
    environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    done = release(clone, tmp_path / "out", "--snapshot",
                   env={**environment, "RECORD": os.fspath(record), "PATH": f"{tools}:{environment['PATH']}"})
    assert done.returncode == 1 and record.exists(), f"{done.stdout}{done.stderr}"
    given = {line.split("=", 1)[1] for line in record.read_text().splitlines() if line.startswith("-DPARNOST_SNAPSHOT=")}
    wanted = work["versions"]["later"].replace("+", separator)
    assert {work["versions"]["tagged"] + snapshot for snapshot in given} == {wanted}
    if not tagged:
        older = subprocess.run(["dpkg", "--compare-versions", wanted, "lt", work["versions"]["tagged"]])
        assert older.returncode == 0, f"{wanted} does not sort before {work['versions']['tagged']}"


def test_snapshot_installed_size(releases, option):
    """The snapshot's packages, whose version holds a "+", count their Installed-Size
    as dpkg does too."""
    folder = releases[RELEASED["later"]]
    debs = [folder / name for name in downloads(folder) if name.endswith(".deb")]
    assert len(debs) == 3
    assert [problem for deb in debs for problem in installed_size_problems(option("dpkg_deb"), deb)] == []


def untagged(clone, work):
    git(clone, "tag", "-d", f"v{work['versions']['tagged']}")


def on_the_tag(clone, work):
    """The checkout of the tagged commit, as a releaser has it."""
    git(clone, "checkout", "-q", f"v{work['versions']['tagged']}")


def another_versions_tag(clone, work):
    git(clone, "-c", "user.name=Someone", "-c", "user.email=someone@example.org", "tag", "v0.9.0")


def changed(clone, work):
    on_the_tag(clone, work)
    with open(clone / "NEWS", "a") as news:
        news.write("  * A note not yet committed.\n")


# What a releaser may get wrong, and what the release must say of it before it builds:
# the checkout made so, the environment, the maintainer.
REFUSED = {
    "untagged": (untagged, {}, CONTACT, "is not tagged v{version}: a release is of its tagged commit"),
    "another version's tag": (another_versions_tag, {}, CONTACT, "is tagged v0.9.0, but its version is {version}"),
    "the tag of another commit": (None, {}, CONTACT, "v{version} is the tag of commit"),
    "uncommitted change": (changed, {}, CONTACT, "the checkout has uncommitted changes"),
    "NEWS of another day": (on_the_tag, {"SOURCE_DATE_EPOCH": "1000000000"}, CONTACT,
                            "NEWS's newest section is headed \"{version} ("),
    "the docs' maintainer": (on_the_tag, {}, "Your Name <you@example.org>", "example.org is kept for examples"),
    "an example's domain": (on_the_tag, {}, "Ana Packager <ana@mail.example.com>", "mail.example.com is kept for"),
    "a placeholder name": (on_the_tag, {}, "Your Name <ana-packager@users.noreply.github.com>", "is a placeholder"),
    "no name": (on_the_tag, {}, "ana-packager@users.noreply.github.com", 'is not "Name <address>"'),
    "no address": (on_the_tag, {}, "Ana Packager", 'is not "Name <address>"'),
    "the usage's own words": (on_the_tag, {}, "Name <address>", '"Name" is a placeholder'),
    "an address of no domain": (on_the_tag, {}, "Ana Packager <ana>", '"ana" is not a mail address'),
    "a second line": (on_the_tag, {}, f"{CONTACT}\nDepends: evil", "--contact is one line"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_refused(work, case, tmp_path):
    """Each in a clone of its own, as the releaser left it; the release stops at once."""
    prepare, env, contact, message = REFUSED[case]
    clone = tmp_path / "clone"
    from_scratch.run(["git", "clone", "-q", work["repository"], clone])
    if prepare:
        prepare(clone, work)
    if case == "the tag of another commit":
        assert git(clone, "rev-parse", "HEAD") == work["commits"]["later"]
    environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    done = release(clone, tmp_path / "out", env={**environment, **env}, contact=contact)
    wanted = message.format(version=work["versions"]["tagged"])
    assert done.returncode == 1 and wanted in done.stderr, f"{done.returncode}: {done.stdout}{done.stderr}"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("signal_number, status", [(signal.SIGTERM, 143), (signal.SIGINT, 130)])
def test_interrupted_while_building(work, tmp_path, signal_number, status):
    """Interrupted once its builds have begun, the release ends them, removes its
    temporary folder and ends with the signal's status, making no folder."""
    clone = tmp_path / "clone"
    from_scratch.run(["git", "clone", "-q", "--branch", f"v{work['versions']['tagged']}", work["repository"], clone])
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    started = subprocess.Popen([clone / "tools" / "release", "--contact", CONTACT, "--no-tests", tmp_path / "out"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               env={**environment, "TMPDIR": os.fspath(scratch)})
    try:
        while not list(scratch.glob("*/build/*.log")) and started.poll() is None:
            time.sleep(0.05)
        assert started.poll() is None, f"the release ended before it built: {started.stderr.read()}"
        started.send_signal(signal_number)
        assert started.wait(timeout=60) == status, started.stderr.read()
    finally:
        started.kill()
        started.wait()
    # What was sent the signal may take a moment to end.
    for _ in range(100):
        left = [pid for pid in os.listdir("/proc") if pid.isdigit() and os.fspath(scratch) in read_cmdline(pid)]
        if not left:
            break
        time.sleep(0.1)
    assert left == [] and list(scratch.iterdir()) == [], f"left running: {left}, left in TMPDIR: {list(scratch.iterdir())}"
    assert not (tmp_path / "out").exists()


def read_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().decode(errors="replace")
    except OSError:  # ended since it was listed
        return ""


def test_missing_tool_named(work, tmp_path):
    """PATH of every program but the Windows cross compiler."""
    tool, package = MISSING
    path = from_scratch.path_without(tmp_path, tool)
    done = release(work["clones"][0], tmp_path / "out", env=dict(os.environ, PATH=path))
    assert done.returncode != 0 and f"{tool} not found: apt-get install {package}" in done.stderr, (
        f"{done.stdout}{done.stderr}")
    assert not (tmp_path / "out").exists()


def notices_in(path):
    """The notices that a download carries, or None (the source archive)."""
    if path.name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.read("THIRD-PARTY-NOTICES.txt").decode()
    if path.name.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            return archive.extractfile("./usr/share/doc/parnost/copyright").read().decode()
    with tarfile.open(path) as archive:
        notices = [member for member in archive.getmembers() if member.name.endswith("/THIRD-PARTY-NOTICES")]
        return archive.extractfile(notices[0]).read().decode() if notices else None


def packages_named(notices):
    """The Debian packages that notices name, with their versions, architecture aside."""
    return sorted({(package.split(":")[0], version) for package, version in
                   re.findall(r"Debian's package (\S+) (\S+),", notices or "")})


def source_package_problems(folder, dsc):
    """What is wrong with the source package of the .dsc: each file as the .dsc gives it,
    and the .dsc as apt's index does."""
    problems = [name for name, (size, digest) in dsc_files(dsc).items()
                if not (folder / name).exists() or (folder / name).stat().st_size != size
                or sha256(folder / name) != digest]
    source, version = re.match(r"(.+?)_(.+)\.dsc$", dsc.name).groups()
    uris = from_scratch.run(["apt-get", "source", "--print-uris", "--only-source", f"{source}={version}"]).stdout
    if f" {dsc.name} {dsc.stat().st_size} SHA256:{sha256(dsc)}" not in uris:
        problems.append(f"{dsc.name} is not the one apt's index gives")
    return problems


@pytest.mark.parametrize("changed", [None, ".orig.", ".dsc"])
def test_source_package(releases, changed, tmp_path):
    folder = releases[0]
    tarballs = [name for name in downloads(folder) if re.search(r"-linux-.*\.tar\.gz$", name)]
    named = {source for name in tarballs for source in re.findall(
        r"released beside\s+this download: Debian's source package (\S+ \S+), its \.dsc file", notices_in(folder / name))}
    assert len(named) == 1, f"the tarballs' notices name {named} as the source package of their glibc"
    dsc = folder / ("_".join(named.pop().split()) + ".dsc")
    assert dsc.name.startswith("glibc_") and dsc.exists(), f"no {dsc.name} beside the downloads"
    copy = tmp_path / "copy"
    copy.mkdir()
    for name in source_packages_in(folder):
        shutil.copyfile(folder / name, copy / name)
    if changed:
        path = next(path for path in copy.iterdir() if changed in path.name)
        content = bytearray(path.read_bytes())
        content[len(content) // 2] ^= 1
        path.write_bytes(content)
    problems = source_package_problems(copy, copy / dsc.name)
    assert bool(problems) == bool(changed), problems


def sbom_problems(document):
    """What CycloneDX 1.5's schema finds wrong, and each licence word that SPDX does not know."""
    schemas = {}
    for name in os.listdir(SCHEMAS):
        if name.endswith(".json"):
            with open(os.path.join(SCHEMAS, name)) as file:
                schemas[f"http://cyclonedx.org/schema/{name}"] = json.load(file)
    bom = schemas["http://cyclonedx.org/schema/bom-1.5.SNAPSHOT.schema.json"]
    validator = jsonschema.Draft7Validator(bom, resolver=jsonschema.RefResolver.from_schema(bom, store=schemas))
    problems = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}" for error in validator.iter_errors(document)]
    known = set(schemas["http://cyclonedx.org/schema/spdx.SNAPSHOT.schema.json"]["enum"])
    for component in document.get("components", []):
        for licence in component.get("licenses", []):
            problems += [f"{component.get('name')}: {word} is no SPDX identifier"
                         for word in re.split(r"[\s()]+", licence.get("expression", ""))
                         if word and word not in ("AND", "OR", "WITH") and word not in known
                         and not word.startswith("LicenseRef-")]
    return problems


def test_sboms(releases, work, option):
    folder = releases[0]
    commit = work["commits"]["tagged"]
    for name in downloads(folder):
        document = json.loads((folder / f"{name}.cdx.json").read_text())
        assert sbom_problems(document) == [], name
        parnost = document["metadata"]["component"]
        assert parnost["hashes"] == [{"alg": "SHA-256", "content": sha256(folder / name)}], name
        assert (parnost["name"], parnost["version"]) == ("parnost", option("project_version"))
        assert {"name": "parnost:commit", "value": commit} in parnost["properties"], name
        listed = sorted({(properties["debian:package"], component["version"]) for component in document["components"]
                         for properties in [{item["name"]: item["value"] for item in component.get("properties", [])}]
                         if "debian:package" in properties})
        assert listed == packages_named(notices_in(folder / name)), name


@pytest.mark.parametrize("breaking", ["component without a name", "checksum not hexadecimal", "licence unknown",
                                      "unknown field"])
def test_broken_sbom_caught(releases, option, breaking):
    document = json.loads((releases[0] / f"parnost-{option('project_version')}-linux-x86_64.tar.gz.cdx.json").read_text())
    if breaking == "component without a name":
        del document["components"][0]["name"]
    elif breaking == "checksum not hexadecimal":
        document["metadata"]["component"]["hashes"][0]["content"] = "not a checksum"
    elif breaking == "licence unknown":
        document["components"][0]["licenses"] = [{"expression": "LGPL-2.1-or-whatever"}]
    else:
        document["metadata"]["maker"] = "parnost"
    assert sbom_problems(document) != []


def installed_version(package):
    return from_scratch.run(["dpkg-query", "-W", "-f=${Version}", package]).stdout


@pytest.mark.parametrize("package, older, stops", [
    ("libc6-dev:arm64", False, False),
    ("libc6-dev:arm64", True, True),
    ("libc6-dev-arm64-cross", False, True),
])
def test_older_c_library_stops(work, package, older, stops, tmp_path):
    """A build whose notices name this C library, at the version installed or, made older
    (a "~" sorts before all else), before it."""
    version = installed_version(package) + ("~older" if older else "")
    name, _, architecture = package.partition(":")
    build = tmp_path / "linux-aarch64"
    (build / "notices").mkdir(parents=True)
    (build / "notices" / "linked.tsv").write_text(
        f"glibc\tLGPL-2.1-or-later\tyes\t{name}\t{architecture or 'all'}\t{version}\tglibc\t{version}\n")
    done = subprocess.run([os.path.join(work["clones"][0], "tools", "release-extras"), "c-library", build],
                          capture_output=True, text=True)
    assert (done.returncode, "no release" in done.stderr) == ((1, True) if stops else (0, False)), done.stderr
    if stops:
        assert f"{name} {version}, older than the {installed_version('libc6-dev:arm64')}" in done.stderr
