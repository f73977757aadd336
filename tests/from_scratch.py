"""Configures and builds the project from scratch as the enclosing build does: with its
generator, configuration, compiler and flags, so that no other build tool is needed."""

import os
import shutil
import subprocess


def add_arguments(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True, help="a directory to build in")
    parser.add_argument("--generator", required=True)
    parser.add_argument("--config", required=True, help="the configuration being tested")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--host-option", action="append", default=[], help="passed to the host build's cmake")


class Builder:
    def __init__(self, options, env=None, source=None):
        self.options = options
        self.env = env
        self.source = source or options.source

    def configure(self, build, *arguments, config=None):
        """Configures `build` afresh; returns the finished process, its output captured."""
        shutil.rmtree(build, ignore_errors=True)
        config = config or self.options.config
        return subprocess.run(
            [self.options.cmake, "-S", self.source, "-B", build, "-G", self.options.generator,
             f"-DCMAKE_BUILD_TYPE={config}", "-DPARNOST_TESTS=OFF", *arguments],
            capture_output=True, text=True, env=self.env)

    def build(self, build, config=None):
        subprocess.run([self.options.cmake, "--build", build, "--config", config or self.options.config],
                       check=True, stdout=subprocess.DEVNULL, env=self.env)

    def program(self, build, name, config=None):
        """Where the build put the program `name`, for single- and multi-config generators."""
        for place in (os.path.join(build, config or self.options.config), build):
            if os.path.exists(os.path.join(place, name)):
                return os.path.join(place, name)
        raise FileNotFoundError(f"{name} in {build}")

    def pack(self, build, generator, config=None):
        subprocess.run([self.options.cpack, "-G", generator, "-C", config or self.options.config],
                       cwd=build, check=True, stdout=subprocess.DEVNULL)
