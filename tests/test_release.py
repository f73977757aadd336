"""tools/release, as a releaser runs it: from two clones of one commit at different paths
and depths, under umasks 022 and 077, each signing with a minisign key made for the test,
side by side with a third run given no key. Both signed releases hold the same files,
byte for byte, SHA256SUMS and its signature included; SHA256SUMS names exactly the
downloads in the folder (each with its .sha256) and `sha256sum -c` passes; the signature
verifies with the public key, and fails once SHA256SUMS is changed, as `sha256sum -c`
does once a download is; without a key there is no signature and no error; the source
archive holds exactly the commit's files at the release's time; with a cross compiler
missing from PATH the release stops, names the package that installs it and makes no
folder.

Beside the downloads: the Debian source package of the glibc that the tarballs link,
which their notices name, each file as its .dsc and apt's index give it (a changed one
is caught); for each download a CycloneDX bill of materials, valid by CycloneDX's
schema (tests/cyclonedx; a broken one is caught), that names the download's checksum,
parnost's version and commit, each licence by SPDX identifier, and the Debian packages
that the download's notices name. Both are in SHA256SUMS. A build that links a C
library older than the newest installed for its architecture (the ARM cross package's,
or a version made older) stops the release's check. The source packages are kept in
the build tree (PARNOST_SOURCE_PACKAGES), fetched on the first run alone."""

import filecmp
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import zipfile

import jsonschema
import pytest

import from_scratch
from test_packages import checksum_problems

CONTACT = "Ana Packager <ana@example.org>"
COMMIT_DATE = "2001-06-15T12:00:00+00:00"
MISSING = ("i686-w64-mingw32-g++", "g++-mingw-w64-i686")
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cyclonedx")


def release(clone, out, *arguments, umask=0o022, env=None):
    """Runs the clone's tools/release into `out`; returns the finished process."""
    return subprocess.run([os.path.join(clone, "tools", "release"), "--contact", CONTACT, "--no-tests", *arguments,
                           out], capture_output=True, text=True, umask=umask,
                          env=env or {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"})


@pytest.fixture(scope="module", autouse=True)
def source_packages(option):
    """The source packages that the releases carry, fetched once into the build tree."""
    os.environ["PARNOST_SOURCE_PACKAGES"] = os.path.join(option("build"), "source-packages")
    yield
    del os.environ["PARNOST_SOURCE_PACKAGES"]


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
    commit = from_scratch.run(["git", "-C", work["repository"], "rev-parse", "HEAD"]).stdout.strip()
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
