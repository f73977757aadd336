"""Configures and builds the project from scratch as the enclosing build does: with its
generator, configuration, compiler and flags, so that no other build tool is needed, and
every build on all the cores. The options come from ctest (conftest.py): --source,
--generator, --config, --cmake, --cpack and --host-option."""

import concurrent.futures
import os
import pwd
import shutil
import subprocess

import pytest


def run(command, **how):
    """Runs `command`, its output captured; fails the case with that output if it fails."""
    done = subprocess.run(command, capture_output=True, text=True, **how)
    if done.returncode != 0:
        pytest.fail(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def side_by_side(*work):
    """Calls each function at once, each in a thread of its own; returns their results in
    order, or raises the first failure once all have ended."""
    with concurrent.futures.ThreadPoolExecutor(len(work)) as pool:
        futures = [pool.submit(function) for function in work]
        concurrent.futures.wait(futures)
        return [future.result() for future in futures]


def export(source, destination):
    """Copies into `destination` what an export of the checkout `source` holds: its files
    as they stand, tracked or not yet, but not what git ignores (the build trees); outside
    git, or without git (the release's source archive), the whole tree but the build trees
    at its top."""
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                capture_output=True)
    except FileNotFoundError:
        listed = None
    if listed is None or listed.returncode != 0:
        shutil.copytree(source, destination, symlinks=True, ignore=lambda directory, names: [
            name for name in names if directory == source and (name.startswith("build") or name == ".git")])
        return
    for name in filter(None, listed.stdout.decode().split("\0")):
        if os.path.lexists(os.path.join(source, name)):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(destination, name), follow_symlinks=False)


def path_without(tmp_path, *programs):
    """A PATH that finds every program of this one but `programs`."""
    directory = tmp_path / "bin"
    directory.mkdir()
    for entry in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(entry):
            continue
        for name in os.listdir(entry):
            if name not in programs and not (directory / name).exists() and shutil.which(name, path=entry):
                (directory / name).symlink_to(os.path.join(entry, name))
    return str(directory)


def another_user():
    """What runs a command as a user other than root, where the tests run as root: the
    keywords for subprocess; elsewhere the tests' own user is one."""
    if os.geteuid() != 0:
        return {}
    nobody = pwd.getpwnam("nobody")
    return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}


class Builder:
    """Builds from `source` (the project's own by default); `prefix` goes before every
    command (a wrapper such as faketime), and `how` to each run (env, user, umask)."""

    def __init__(self, option, source=None, prefix=(), **how):
        self.cmake = [*prefix, option("cmake")]
        self.cpack = [*prefix, option("cpack")]
        self.generator = option("generator")
        self.config = option("config")
        self.source = source or option("source")
        self.host_options = [self.in_own_source(option("source"), host_option) for host_option in option("host_option")]
        self.how = how
        # A multi-config generator makes only the configurations it is given: by default
        # not MinSizeRel.
        multi_config = "Multi-Config" in self.generator or self.generator.startswith(("Visual Studio", "Xcode"))
        self.configuration_setting = "CMAKE_CONFIGURATION_TYPES" if multi_config else "CMAKE_BUILD_TYPE"

    def in_own_source(self, original, host_option):
        """A host option that names a file of the original sources (the toolchain file)
        names that file of the sources built from: a copy may be built by a user who
        cannot read the original."""
        name, equals, value = host_option.partition("=")
        original = os.path.realpath(original)
        if os.path.isabs(value) and os.path.realpath(value).startswith(original + os.sep):
            value = os.path.join(self.source, os.path.relpath(os.path.realpath(value), original))
        return name + equals + value

    def configure(self, build, *arguments, config=None, host=True, plain=False):
        """Configures `build` afresh, with the enclosing build's compiler and flags unless
        `host` is false, and if `plain` with no build type and the tests left to their
        default, as the README's first command does; returns the finished process, its
        output captured."""
        shutil.rmtree(build, ignore_errors=True)
        settings = () if plain else (f"-D{self.configuration_setting}={config or self.config}", "-DPARNOST_TESTS=OFF")
        command = [*self.cmake, "-S", self.source, "-B", build, "-G", self.generator, *settings,
                   *(self.host_options if host else ()), *arguments]
        return subprocess.run(command, capture_output=True, text=True, **self.how)

    def configured(self, build, *arguments, config=None, host=True, plain=False):
        """Configures `build` afresh and fails the case if that fails."""
        done = self.configure(build, *arguments, config=config, host=host, plain=plain)
        if done.returncode != 0:
            pytest.fail(f"{build} does not configure:\n{done.stdout}{done.stderr}")
        return done

    def build(self, build, config=None):
        run([*self.cmake, "--build", build, "--config", config or self.config, "--parallel"], **self.how)

    def program(self, build, name, config=None):
        """Where the build put the program `name`, for single- and multi-config generators."""
        for place in (os.path.join(build, config or self.config), build):
            if os.path.exists(os.path.join(place, name)):
                return os.path.join(place, name)
        raise FileNotFoundError(f"{name} in {build}")

    def pack(self, build, generator, config=None, check=True, **how):
        """cpack -G `generator` in `build`; returns the finished process. `how` adds to or
        replaces the builder's own (env, say)."""
        command = [*self.cpack, "-G", generator, "-C", config or self.config]
        how = {**self.how, **how}
        if check:
            return run(command, cwd=build, **how)
        return subprocess.run(command, cwd=build, capture_output=True, text=True, **how)
