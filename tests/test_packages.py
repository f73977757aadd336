"""The Linux packages as users and packagers get them.

TestTarball: cpack in this build: the archive holds exactly its files, no
directory, each root's and with its mode, in one folder named like the archive, with the
user's README at its top, which names only what the archive holds, and the notices of
the runtime linked in, which name glibc and the C++ library with their licences' texts;
the README's own commands install it into ~/.local without touching the folders there,
and remove it again; unpacked, the program needs no shared library and answers as the
case table says; a checksum beside it; no source package offered.

TestDeb: builds from scratch with the shared and with the static runtime, as a user
other than root under umask 077, and packs as a packager would, six ways side by side:
lintian reports no error and no warning, nor (its experimental check) a 32-bit program
without large-file support; the package's exact list of files, each root's
and with its mode, its ar members 0644; Depends at least the glibc that the program's
version references need (the highest GLIBC_x.y); Section, Priority and Description;
Installed-Size as dpkg-gencontrol counts it; dpkg installs and configures it on a root
whose libc6 is 2.35 (a status file of stand-ins for what it depends on); the maintainer
given at cpack time, or CPack's contact, in the control file and the changelog, and a
warning at configure without one; the copyright file machine-readable (DEP-5: every line
of a field indented, blank ones marked, each licence named with its paragraph) with the
runtime's licences, and a Files paragraph for the program that names the Free Software
Foundation's copyright and licences beside parnost's; the README names only what the package holds; unpacked, the program
answers as the case table says. A Depends and a PARNOST_HOMEPAGE_URL that the packager
gives at configure are kept (Homepage, the metainfo's url, the copyright's Source); with
SOURCE_DATE_EPOCH set at cpack time, every file, folder and archive member of the package
and of the tarball is at that time, and every file's content as without it (the
changelog keeps the release's date). cpack makes each build's own package alone (the
Debian package of the shared build, the tarball of the static one), and a package that
would be wrong is refused: the Debian package without dpkg-shlibdeps, CPack's own DEB
and TGZ, each with its message and no package; the static build's tarball made as that
user has every file root's and no directory.

Each package is named for its target (the tarball for the machine as `uname -m` prints
it there, the Debian package for dpkg's architecture, and lintian fails a program of
another architecture than the package's); a cross build's programs run through the
emulator that --emulator gives, and its Depends comes from the target's own
libraries."""

import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

import pytest

import from_scratch
from cases import CASES
from cases import run as run_case
from test_static_runtime import is_static

DEB_FILES = ["usr/bin/parnost", "usr/share/applications/parnost.desktop", "usr/share/doc/parnost/README",
             "usr/share/icons/hicolor/16x16/apps/parnost.png", "usr/share/icons/hicolor/24x24/apps/parnost.png",
             "usr/share/icons/hicolor/32x32/apps/parnost.png", "usr/share/icons/hicolor/48x48/apps/parnost.png",
             "usr/share/icons/hicolor/256x256/apps/parnost.png", "usr/share/icons/hicolor/scalable/apps/parnost.svg",
             "usr/share/metainfo/io.github.borvendustel.parnost.metainfo.xml",
             "usr/share/doc/parnost/changelog.gz", "usr/share/doc/parnost/copyright",
             "usr/share/man/man1/parnost.1.gz"]
PROGRAMS = {"bin/parnost", "usr/bin/parnost"}
# What the README's install notes of the folders it made, for its removal.
FOLDERS_MADE = "share/doc/parnost/folders-made"
# The README's commands are for any shell a user may paste them into: zsh splits no
# unquoted variable into words, as sh does.
README_SHELLS = ["sh", "zsh"]


def needs(shell):
    if shutil.which(shell) is None:
        pytest.skip(f"{shell} not found; apt-get install {shell}")
# A number and a failed read: enough to show the unpacked program is the one tested.
SAMPLE_CASES = [case for case in CASES if case.name in ("odd", "letters")]
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
MAINTAINER = "Ana Packager <ana@example.org>"
CONTACT = "Ivo Contact <ivo@example.org>"
# What a packager adds to Depends at configure, and a time a builder sets (2001-09-09).
PACKAGER_DEPENDS = "sensible-utils"
# Where the sources are published, given at configure.
HOMEPAGE = "https://example.org/parnost"
BUILDER_EPOCH = 1000000000
# glibc's version references that name no version of glibc, and the release that
# brought each (its NEWS).
GLIBC_FEATURES = {"GLIBC_ABI_DT_RELR": (2, 36)}
# What the notices must name and hold, for glibc and for each C++ library.
NOTICES = {"glibc": ["The GNU C Library (glibc)", "LGPL-2.1-or-later", "https://sourceware.org/glibc/"],
           "libstdc++": ["libstdc++", "GCC-exception-3.1", "https://gcc.gnu.org/"],
           "libc++": ["libc++", "LLVM-exception", "https://llvm.org/"]}
LICENCE_TEXTS = {"glibc": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1, February 1999"],
                 "libstdc++": ["GNU GENERAL PUBLIC LICENSE", "Version 3, 29 June 2007",
                               "GCC RUNTIME LIBRARY EXCEPTION"],
                 "libc++": ["Apache License", "Version 2.0, January 2004", "LLVM Exceptions to the Apache 2.0"]}


def tarball_name(option, machine=None):
    """The tarball's name, with the target's machine as `uname -m` prints it there."""
    return f"parnost-{option('project_version')}-linux-{machine or option('machine')}.tar.gz"


def deb_name(option):
    """The Debian package's name, with the target's architecture as dpkg names it."""
    return f"parnost_{option('project_version')}_{option('architecture')}.deb"


def listing_problems(archive, top, files, folders=True):
    """What differs from the exact list `files` (under the folder `top`, if any): each
    file root's, 0755 for the program and 0644 for the rest; directories, if `folders`,
    only those that hold the files, root's and 0755, else none."""
    prefix = f"{top}/" if top else ""
    wanted = {prefix + name for name in files}
    holding = {prefix + name.rsplit("/", depth)[0] for name in files for depth in range(1, name.count("/") + 1)}
    holding.add(top)  # for a .deb, "./", which dpkg-deb writes
    found = set()
    for member in archive.getmembers():
        name = member.name[2:] if member.name.startswith("./") else member.name
        name = "" if name == "." else name.rstrip("/")
        if member.uid != 0 or member.gid != 0 or member.uname not in ("", "root") or member.gname not in ("", "root"):
            yield f"{name} is owned by {member.uname or member.uid}:{member.gname or member.gid}, not root"
        if member.isdir() and folders and name in holding:
            mode = 0o755
        elif member.isfile() and name in wanted:
            mode = 0o755 if name[len(prefix):] in PROGRAMS else 0o644
            found.add(name)
        else:
            yield f"{name} should not be in the package"
            continue
        if member.mode != mode:
            yield f"{name} has mode {member.mode:04o}, want {mode:04o}"
    for name in sorted(wanted - found):
        yield f"{name} is missing"


def checksum_problems(package):
    """The .sha256 file beside `package`, as sha256sum -c reads it."""
    beside = f"{package}.sha256"
    if not os.path.exists(beside):
        return [f"no {os.path.basename(beside)}"]
    with open(package, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    with open(beside) as file:
        written = file.read()
    if written.split() != [digest, os.path.basename(package)]:
        return [f"{os.path.basename(beside)} has {written!r}, want {digest} and the name"]
    return []


def notice_problems(text, cxx_library):
    """What the notices of glibc and `cxx_library` lack."""
    return [f"no {wanted!r}" for wanted in NOTICES["glibc"] + NOTICES[cxx_library] if wanted not in text]


def cxx_library(program):
    """The C++ library linked into `program`: libc++ leaves its namespace in the names."""
    with open(program, "rb") as file:
        return "libc++" if b"St3__1" in file.read() else "libstdc++"


def refusal_problems(done, package, message):
    """A cpack run that must have stopped with `message` and made no `package`."""
    problems = []
    if done.returncode == 0:
        problems.append("cpack did not fail")
    if message not in " ".join(f"{done.stdout}{done.stderr}".split()):
        problems.append(f"cpack did not say {message!r}:\n{done.stdout}{done.stderr}")
    if os.path.exists(package):
        problems.append(f"cpack made {package}")
    return problems


class TestTarball:
    @pytest.fixture(scope="class")
    def tarball(self, option, tmp_path_factory):
        work = tmp_path_factory.mktemp("tarball")
        from_scratch.run([option("cpack"), "-G", "External", "-C", option("config"), "-B", work], cwd=option("build"))
        # Asked of the target (under its emulator), not of the build that names the tarball.
        machine = from_scratch.run([*option("emulator"), option("uname")]).stdout.strip()
        name = tarball_name(option, machine)
        made = sorted(path.name for path in work.glob("*.tar.gz"))
        assert (work / name).exists(), f"cpack made {made}, not {name}"
        return work / name

    @pytest.fixture(scope="class")
    def unpacked(self, tarball, tmp_path_factory):
        unpacked = tmp_path_factory.mktemp("unpacked")
        from_scratch.run(["tar", "-xf", tarball], cwd=unpacked)
        return unpacked / tarball.name[:-len(".tar.gz")]

    def test_files(self, tarball, option):
        with tarfile.open(tarball) as archive:
            problems = list(listing_problems(archive, tarball.name[:-len(".tar.gz")], ["README", *option("installed")],
                                             folders=False))
        assert not problems, "\n".join(problems)

    def test_checksum(self, tarball):
        assert checksum_problems(tarball) == []

    def test_program_needs_no_library(self, unpacked, option):
        assert is_static(option("readelf"), unpacked / "bin/parnost"), "the program needs the dynamic loader or a library"

    @pytest.mark.parametrize("case", SAMPLE_CASES, ids=lambda case: case.name)
    def test_program_answers(self, unpacked, case, option, tmp_path):
        assert run_case(case, [*option("emulator"), os.fspath(unpacked / "bin/parnost")], False, tmp_path) == []

    def test_notices(self, unpacked):
        library = cxx_library(unpacked / "bin/parnost")
        text = (unpacked / "share/doc/parnost/THIRD-PARTY-NOTICES").read_text()
        problems = notice_problems(text, library)
        problems += [f"no licence text {wanted!r}" for wanted in LICENCE_TEXTS["glibc"] + LICENCE_TEXTS[library]
                     if wanted not in text]
        assert not problems, "\n".join(problems)

    def test_readme_names_only_what_it_holds(self, unpacked):
        readme = (unpacked / "README").read_text()
        named = {name.rstrip(".,:;)") for name in re.findall(r"(?<![\w~/.-])(?:bin|share|parnost-[\w.-]+)/[\w./+-]+",
                                                             readme)}
        top = unpacked.name
        missing = [name for name in sorted(named)
                   if not (unpacked / (name[len(top) + 1:] if name.startswith(f"{top}/") else name)).exists()]
        assert named and missing == [], f"the README names what the tarball does not hold: {missing}"
        assert not re.search(r"\.md\b|doc/building|tests/|bench/", readme), "the README links the developers' files"

    @pytest.fixture(scope="class")
    def readme_commands(self, unpacked):
        """The README's commands to install and to remove, by their section."""
        sections = re.split(r"\n([^\n]+)\n-+\n", (unpacked / "README").read_text())
        commands = {title: re.search(r"(?:^|\n)\n((?:  [^\n]+\n)+)", body).group(1)
                    for title, body in zip(sections[1::2], sections[2::2]) if title in ("Installing it", "Removing it")}
        assert list(commands) == ["Installing it", "Removing it"], "the README has no install or remove commands"
        return commands

    @pytest.mark.parametrize("shell", README_SHELLS)
    def test_readme_installs_and_removes(self, tarball, readme_commands, option, tmp_path, shell):
        """The README's commands, run as written in the folder that holds the archive, for
        an account that has no ~/.local yet: they install exactly the files into it, and
        remove every one again."""
        needs(shell)
        home = tmp_path / "home"
        home.mkdir()
        env = dict(os.environ, HOME=os.fspath(home))
        from_scratch.run([shell, "-ec", readme_commands["Installing it"]], cwd=tarball.parent, env=env)
        installed = {str(path.relative_to(home / ".local")) for path in (home / ".local").rglob("*") if path.is_file()}
        assert installed == {*option("installed"), FOLDERS_MADE}, "the README's commands do not install exactly the files"
        program = os.fspath(home / ".local/bin/parnost")
        assert run_case(SAMPLE_CASES[0], [*option("emulator"), program], False, tmp_path) == []
        from_scratch.run([shell, "-ec", readme_commands["Removing it"]], cwd=tarball.parent, env=env)
        left = [str(path.relative_to(home)) for path in home.rglob("*")]
        assert left == [], "the README's removal leaves what its install made"

    @pytest.mark.parametrize("shell", README_SHELLS)
    def test_readme_leaves_folders_as_they_were(self, tarball, readme_commands, tmp_path, shell):
        """Folders that were there before the install, one of them empty, stay as they
        were through the install and the removal; those it made go."""
        needs(shell)
        home = tmp_path / "home"
        (home / ".local/share").mkdir(parents=True)
        (home / ".local/share").chmod(0o700)
        (home / ".local/bin").mkdir()
        env = dict(os.environ, HOME=os.fspath(home))
        from_scratch.run([shell, "-ec", readme_commands["Installing it"]], cwd=tarball.parent, env=env)
        assert (home / ".local/share").stat().st_mode & 0o777 == 0o700, "unpacking changed a folder that was there"
        from_scratch.run([shell, "-ec", readme_commands["Removing it"]], cwd=tarball.parent, env=env)
        left = sorted(str(path.relative_to(home)) for path in home.rglob("*"))
        assert left == [".local", ".local/bin", ".local/share"], "the removal took a folder it did not make, or left one"

    def test_no_source_package(self, option):
        """CPack's source package would hold the build trees: none is offered."""
        assert not os.path.exists(os.path.join(option("build"), "CPackSourceConfig.cmake"))


def ar_headers(deb):
    """The 60-byte header of each member of the ar archive `deb`."""
    with open(deb, "rb") as file:
        package = file.read()
    offset = 8  # after "!<arch>\n"
    while offset < len(package):
        header = package[offset:offset + 60]
        yield header
        offset += 60 + int(header[48:58]) + int(header[48:58]) % 2


def package_times(option, package):
    """The time of every member of `package` (a .deb's ar members, and those of its
    control and data archives; a tarball's), and the content of each file, by name."""
    archives = {"": package}
    times = {}
    if package.endswith(".deb"):
        times = {f"ar:{header[:16].strip().decode()}": int(header[16:28]) for header in ar_headers(package)}
        archives = {f"{part}:": io.BytesIO(subprocess.run([option("dpkg_deb"), f"--{part}-tarfile", package],
                                                          capture_output=True, check=True).stdout)
                    for part in ("ctrl", "fsys")}
    contents = {}
    for prefix, archive in archives.items():
        with tarfile.open(**({"fileobj": archive} if isinstance(archive, io.BytesIO) else {"name": archive})) as tar:
            for member in tar.getmembers():
                times[prefix + member.name] = member.mtime
                if member.isfile():
                    contents[prefix + member.name] = tar.extractfile(member).read()
    return times, contents


def installed_size_problems(dpkg_deb, deb):
    """Installed-Size in KiB as dpkg-gencontrol counts it: each file rounded up, one for
    each folder."""
    data = subprocess.run([dpkg_deb, "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        counted = sum(-(-member.size // 1024) if member.isfile() else 1 for member in archive.getmembers())
    field = from_scratch.run([dpkg_deb, "--field", deb, "Installed-Size"]).stdout.strip()
    return [] if field == str(counted) else [f"{os.path.basename(deb)}: Installed-Size is {field}, dpkg counts {counted}"]


def unpack(dpkg_deb, deb, where):
    from_scratch.run([dpkg_deb, "-x", deb, where])
    from_scratch.run([dpkg_deb, "-e", deb, os.path.join(where, "DEBIAN")])
    return where


class TestDeb:
    @pytest.fixture(scope="class")
    def trees(self, option):
        """Builds from an export of the sources, with the shared and the static runtime,
        side by side, as another user and under umask 077; yields what each build and its
        configure said, and runs cpack there as that user."""
        work = tempfile.mkdtemp(prefix="parnost-deb-")
        user = from_scratch.another_user()
        try:
            from_scratch.export(option("source"), os.path.join(work, "source"))
            if user:
                for directory, _, files in os.walk(work):
                    for name in [directory, *(os.path.join(directory, file) for file in files)]:
                        os.lchown(name, user["user"], user["group"])
            env = dict(os.environ, HOME=work)
            builder = from_scratch.Builder(option, source=os.path.join(work, "source"), env=env, umask=0o077, **user)

            def tree(name, *arguments):
                build = os.path.join(work, name)
                configured = builder.configured(build, *arguments)
                builder.build(build)
                return build, configured

            packager = [f"-DCPACK_DEBIAN_PACKAGE_DEPENDS={PACKAGER_DEPENDS}", f"-DPARNOST_HOMEPAGE_URL={HOMEPAGE}"]
            shared, static = from_scratch.side_by_side(lambda: tree("shared", "-DPARNOST_STATIC_RUNTIME=OFF", *packager),
                                                       lambda: tree("static"))
            yield {"builder": builder, "work": work, "shared": shared, "static": static,
                   "linked in": "parnost: shared runtime" not in static[1].stdout}
        finally:
            shutil.rmtree(work, ignore_errors=True)

    @pytest.fixture(scope="class")
    def packs(self, trees, option):
        """Each cpack run, side by side, each with a package directory of its own: what
        it made (the package's path) or how it ended."""
        builder, work = trees["builder"], trees["work"]
        without_shlibdeps = os.path.join(work, "no-shlibdeps")
        os.makedirs(without_shlibdeps)
        os.symlink(shutil.which("dpkg"), os.path.join(without_shlibdeps, "dpkg"))
        maintainer = ["-D", f"CPACK_DEBIAN_PACKAGE_MAINTAINER={MAINTAINER}"]
        builders_time = {"env": dict(builder.how["env"], SOURCE_DATE_EPOCH=str(BUILDER_EPOCH))}
        runs = {
            "deb": ("shared", "External", maintainer, {}),
            "contact": ("shared", "External", ["-D", f"CPACK_PACKAGE_CONTACT={CONTACT}"], {}),
            "no shlibdeps": ("shared", "External", [], {"env": dict(builder.how["env"], PATH=without_shlibdeps)}),
            "CPack's DEB": ("shared", "DEB", maintainer, {}),
            "CPack's TGZ": ("static", "TGZ", [], {}),
            "tarball": ("static", "External", [], {}),
            "deb at the builder's time": ("shared", "External", maintainer, builders_time),
            "tarball at the builder's time": ("static", "External", [], builders_time),
        }

        def pack(name, tree, generator, arguments, how):
            directory = os.path.join(work, "packages", name.replace(" ", "-"))
            command = [*builder.cpack, "-G", generator, "-C", option("config"), "-B", directory, *arguments]
            done = subprocess.run(command, cwd=trees[tree][0], capture_output=True, text=True,
                                  **{**builder.how, **how})
            name = deb_name(option) if tree == "shared" else tarball_name(option)
            return done, os.path.join(directory, name)

        made = from_scratch.side_by_side(*(lambda run=run: pack(*run) for run in
                                           [(name, *how) for name, how in runs.items()]))
        return dict(zip(runs, made))

    @pytest.fixture(scope="class")
    def deb(self, packs):
        done, path = packs["deb"]
        assert done.returncode == 0 and os.path.exists(path), f"cpack failed:\n{done.stdout}{done.stderr}"
        return path

    @pytest.fixture(scope="class")
    def unpacked(self, deb, option, tmp_path_factory):
        return unpack(option("dpkg_deb"), deb, tmp_path_factory.mktemp("unpacked"))

    def test_lintian(self, deb, option):
        linted = subprocess.run([option("lintian"), "--fail-on", "error,warning", deb], capture_output=True, text=True)
        assert linted.returncode == 0, f"lintian:\n{linted.stdout}{linted.stderr}"

    def test_large_files(self, deb, option):
        tag = "binary-file-built-without-LFS-support"
        linted = subprocess.run([option("lintian"), "--display-experimental", "--tags", tag, deb], capture_output=True,
                                text=True)
        assert linted.returncode == 0 and tag not in linted.stdout, f"lintian:\n{linted.stdout}{linted.stderr}"

    def test_files(self, deb, option):
        data = subprocess.run([option("dpkg_deb"), "--fsys-tarfile", deb], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            problems = list(listing_problems(archive, "", DEB_FILES))
        assert not problems, "\n".join(problems)

    def test_ar_members_as_dpkg_deb_writes_them(self, deb):
        members = [(header[:16].strip(), header[34:40].strip(), header[40:48].strip()) for header in ar_headers(deb)]
        assert members == [(b"debian-binary", b"0", b"100644"), (b"control.tar.gz", b"0", b"100644"),
                           (b"data.tar.gz", b"0", b"100644")]

    def test_checksum(self, deb):
        assert checksum_problems(deb) == []

    @pytest.mark.parametrize("run, like", [("deb at the builder's time", "deb"),
                                           ("tarball at the builder's time", "tarball")])
    def test_builders_time(self, packs, trees, run, like, option):
        """With SOURCE_DATE_EPOCH set, every file, folder and member of the package bears
        that time, and the files hold what they hold without it: the changelog and the
        metainfo keep the release's date."""
        if like == "tarball" and not trees["linked in"]:
            pytest.skip("the default build has the shared runtime here")
        (done, package), (_, usual) = packs[run], packs[like]
        assert done.returncode == 0, f"{done.stdout}{done.stderr}"
        times, contents = package_times(option, package)
        wrong = sorted(name for name, time in times.items() if time != BUILDER_EPOCH)
        assert wrong == [], f"{len(wrong)} not at SOURCE_DATE_EPOCH={BUILDER_EPOCH}, such as {wrong[:3]}"
        assert contents == package_times(option, usual)[1], "a file's content follows SOURCE_DATE_EPOCH"

    def test_installed_size_as_dpkg_counts(self, deb, option):
        assert installed_size_problems(option("dpkg_deb"), deb) == []

    def test_installs_on_glibc_2_35(self, deb, option, tmp_path):
        """dpkg installs and configures the package on a system whose libc6 is 2.35 and
        which has every other package it depends on (a dpkg root with a status file)."""
        depends = from_scratch.run([option("dpkg_deb"), "--field", deb, "Depends"]).stdout.strip()
        architecture = option("architecture")
        database = tmp_path / "var/lib/dpkg"
        for folder in ("info", "updates", "triggers"):
            (database / folder).mkdir(parents=True)
        (database / "available").touch()
        (database / "arch").write_text(f"{architecture}\n")
        entries = []
        for relation in depends.split(", "):
            name, version = re.fullmatch(r"([^ ]+)(?: \(>= ([^)]+)\))?", relation).groups()
            version = "2.35-0ubuntu3" if name == "libc6" else version or "1"
            entries.append(f"Package: {name}\nStatus: install ok installed\nArchitecture: {architecture}\n"
                           f"Version: {version}\nMaintainer: Nobody <nobody@example.org>\nDescription: stand-in\n")
            (database / f"info/{name}:{architecture}.list").touch()
        (database / "status").write_text("\n".join(entries))
        done = subprocess.run(["dpkg", f"--root={tmp_path}", "--log=/dev/null", "--force-not-root", "--install", deb],
                              capture_output=True, text=True)
        status = subprocess.run(["dpkg", f"--root={tmp_path}", "--status", "parnost"], capture_output=True, text=True)
        assert "Status: install ok installed" in status.stdout, (
            f"Depends: {depends}; dpkg --install:\n{done.stdout}{done.stderr}")

    def test_homepage(self, deb, unpacked, option):
        """The homepage given at configure, in the control file and in the metainfo."""
        assert from_scratch.run([option("dpkg_deb"), "--field", deb, "Homepage"]).stdout.strip() == HOMEPAGE
        metainfo = (unpacked / "usr/share/metainfo/io.github.borvendustel.parnost.metainfo.xml").read_text()
        assert f'<url type="homepage">{HOMEPAGE}</url>' in metainfo

    def test_packagers_depends_kept(self, deb, option):
        depends = from_scratch.run([option("dpkg_deb"), "--field", deb, "Depends"]).stdout.strip()
        assert PACKAGER_DEPENDS in depends.split(", "), f"Depends is {depends!r}, without {PACKAGER_DEPENDS}"

    def test_depends_on_the_glibc_the_program_needs(self, unpacked, deb, option):
        """The lowest glibc that loads the program, from its version references: the
        highest GLIBC_x.y, and the release that brought each feature it needs."""
        headers = from_scratch.run([option("objdump"), "-p", os.fspath(unpacked / "usr/bin/parnost")]).stdout
        needed = re.search(r"required from libc\.so\.6:\n((?:    [^\n]+\n)+)", headers).group(1).split()[3::4]
        versions = [tuple(map(int, name[len("GLIBC_"):].split("."))) for name in needed
                    if re.fullmatch(r"GLIBC_[0-9.]+", name)]
        versions += [GLIBC_FEATURES[name] for name in needed if name in GLIBC_FEATURES]
        lowest = max(versions)
        depends = from_scratch.run([option("dpkg_deb"), "--field", deb, "Depends"]).stdout.strip()
        found = re.search(r"(?:^|, )libc6 \(>= ([0-9.]+)\)", depends)
        assert found, f"Depends is {depends!r}, without libc6 and its version"
        assert tuple(map(int, found.group(1).split("."))) >= lowest, (
            f"Depends is {depends!r}, but the program needs glibc {'.'.join(map(str, lowest))} ({needed})")

    def test_control_fields(self, deb, option):
        fields = {field: from_scratch.run([option("dpkg_deb"), "--field", deb, field]).stdout.rstrip("\n")
                  for field in ("Package", "Section", "Priority", "Description", "Maintainer")}
        assert fields["Package"] == "parnost"
        assert fields["Section"] == "utils"
        assert fields["Priority"] == "optional"
        assert fields["Description"].startswith("Tells whether a whole number is even or odd\n parnost asks for")
        assert fields["Maintainer"] == MAINTAINER

    @pytest.mark.parametrize("run, who", [("deb", MAINTAINER), ("contact", CONTACT)])
    def test_maintainer_signs_the_changelog(self, packs, run, who, option, tmp_path):
        done, deb = packs[run]
        assert done.returncode == 0, f"{done.stdout}{done.stderr}"
        assert from_scratch.run([option("dpkg_deb"), "--field", deb, "Maintainer"]).stdout.strip() == who
        unpack(option("dpkg_deb"), deb, tmp_path)
        changelog = gzip.decompress((tmp_path / "usr/share/doc/parnost/changelog.gz").read_bytes()).decode()
        assert re.search(rf"^ -- {re.escape(who)}  \w{{3}}, \d\d \w{{3}} \d{{4}} [\d:]{{8}} \+0000$", changelog, re.M), (
            f"the changelog is not signed by {who}:\n{changelog}")

    def test_placeholder_warned_at_configure(self, trees):
        said = " ".join(trees["shared"][1].stderr.split())
        assert "No maintainer for the Debian package" in said, "the configure did not warn of the placeholder"

    def test_copyright_is_dep5(self, unpacked):
        text = (unpacked / "usr/share/doc/parnost/copyright").read_text(encoding="utf-8")
        paragraphs = []
        for block in text.rstrip("\n").split("\n\n"):
            fields, name = {}, None
            for line in block.split("\n"):
                if line.startswith(" "):
                    assert name and line.strip(), f"a line of {name} is blank, not marked with '.': {line!r}"
                    fields[name] += "\n" + line[1:]
                else:
                    name, _, value = line.partition(":")
                    assert re.fullmatch(r"[A-Za-z][A-Za-z-]*", name), f"not a field: {line!r}"
                    fields[name] = value.strip()
            paragraphs.append(fields)
        header, *rest = paragraphs
        assert header.get("Format") == COPYRIGHT_FORMAT and header.get("Upstream-Name") == "parnost"
        assert header.get("Source") == HOMEPAGE, "the Source is not where the sources are published"
        files = [paragraph for paragraph in rest if "Files" in paragraph]
        assert files and all("Copyright" in paragraph and "License" in paragraph for paragraph in files)
        assert files[0]["Files"] == "*" and files[0]["License"].startswith("Expat\nPermission is hereby granted")
        program = [paragraph for paragraph in files if paragraph["Files"] == "usr/bin/parnost"]
        assert program, "no Files paragraph for usr/bin/parnost, which carries code of the runtime"
        licences = program[0]["License"].split("\n")[0].split(" and ")
        assert {"Expat", "LGPL-2.1+", "GPL-3+ with GCC-exception-3.1"} <= set(licences), licences
        assert files[0]["Copyright"] in program[0]["Copyright"], "the program's paragraph leaves out parnost's own"
        assert "Free Software Foundation, Inc." in program[0]["Copyright"], "the program's paragraph names no FSF"
        texts = {paragraph["License"].split("\n")[0]: paragraph["License"] for paragraph in rest
                 if "Files" not in paragraph}
        named = {name for paragraph in [header, *files] if "License" in paragraph for name in
                 re.split(r" and | or ", paragraph["License"].split("\n")[0])}
        unexplained = sorted(name for name in named if name not in texts and name != "Expat")
        assert unexplained == [], f"licences named without a License paragraph: {unexplained}"
        library = cxx_library(unpacked / "usr/bin/parnost")
        assert notice_problems(header.get("Comment", ""), library) == [], "the notices of the runtime are missing"
        assert "GCC RUNTIME LIBRARY EXCEPTION" in texts.get("GPL-3+ with GCC-exception-3.1", "")

    def test_readme_names_only_what_it_holds(self, unpacked):
        readme = (unpacked / "usr/share/doc/parnost/README").read_text()
        named = {name.rstrip(".,:;)") for name in re.findall(r"/usr/[\w./+-]+", readme)}
        missing = [name for name in sorted(named) if not (unpacked / name[1:]).exists()]
        assert missing == [], f"the README names what the package does not hold: {missing}"
        assert not re.search(r"\.md\b|(?<!share/)doc/|tests/|bench/|~/\.local", readme), "the README is not the package's"

    @pytest.mark.parametrize("case", SAMPLE_CASES, ids=lambda case: case.name)
    def test_program_answers(self, unpacked, case, option, tmp_path):
        assert run_case(case, [*option("emulator"), os.fspath(unpacked / "usr/bin/parnost")], False, tmp_path) == []

    @pytest.mark.parametrize("run, message", [
        ("no shlibdeps", "No Debian package without dpkg-shlibdeps"),
        ("CPack's DEB", "No package from cpack -G DEB"),
        ("CPack's TGZ", "No package from cpack -G TGZ"),
    ])
    def test_refused(self, packs, run, message):
        assert refusal_problems(*packs[run], message) == []

    @pytest.mark.parametrize("run", ["deb", "tarball"])
    def test_own_package_alone(self, packs, trees, run):
        """cpack makes the package of its build and no other: no tarball of the shared
        runtime, no Debian package of the runtime linked in."""
        if run == "tarball" and not trees["linked in"]:
            pytest.skip("the default build has the shared runtime here")
        done, package = packs[run]
        assert done.returncode == 0, f"{done.stdout}{done.stderr}"
        made = sorted(name for name in os.listdir(os.path.dirname(package)) if name.endswith((".deb", ".tar.gz")))
        assert made == [os.path.basename(package)]

    def test_tarball_as_another_user(self, packs, trees):
        """Made by another user under umask 077, the tarball's files are still root's,
        0644 or 0755, and it holds no directory."""
        if not trees["linked in"]:
            pytest.skip("the default build has the shared runtime here")
        done, tarball = packs["tarball"]
        assert done.returncode == 0, f"{done.stdout}{done.stderr}"
        with tarfile.open(tarball) as archive:
            names = [member.name for member in archive.getmembers()]
            top = os.path.basename(tarball)[:-len(".tar.gz")]
            files = [name[len(top) + 1:] for name in names]
            problems = list(listing_problems(archive, top, files, folders=False))
        assert "bin/parnost" in files and not problems, "\n".join(problems)
