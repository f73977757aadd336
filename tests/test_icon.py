"""The icon's images in doc/icon are what its script makes of the drawing, in the sizes
that Windows asks of an exe's icon, so that the exe and the desktops show the drawing as
it stands: the script, run into a directory of its own, makes byte for byte the
committed PNGs and parnost.ico; each PNG has the size in its name, and the .ico holds
16, 24, 32, 48 and 256 pixels, each image of its entry's size."""

import os
import subprocess
from pathlib import Path

import pytest

from icon_images import PNG_SIGNATURE, WINDOWS_SIZES, ico_images, image_size

SCRIPT = "make_icons"
DRAWING = "parnost.svg"


@pytest.fixture(scope="module")
def icon(option):
    return Path(option("source"), "doc", "icon")


@pytest.fixture(scope="module")
def made(option, icon, tmp_path_factory):
    """What the script makes now, in a directory of its own."""
    directory = tmp_path_factory.mktemp("made")
    tools = {"RSVG_CONVERT": option("rsvg_convert"), "ICOTOOL": option("icotool")}
    subprocess.run(["sh", icon / SCRIPT, directory], env={**os.environ, **tools}, check=True)
    return directory


def test_the_script_makes_the_committed_images(icon, made):
    committed = sorted(path.name for path in icon.iterdir() if path.name not in (SCRIPT, DRAWING))
    assert sorted(path.name for path in made.iterdir()) == committed


def test_each_image_is_what_the_script_makes(icon, made):
    stale = [path.name for path in sorted(made.iterdir()) if path.read_bytes() != (icon / path.name).read_bytes()]
    assert not stale, f"not what doc/icon/{SCRIPT} makes of {DRAWING}: {stale}; run it and commit its images"


@pytest.mark.parametrize("size", WINDOWS_SIZES)
def test_png_has_its_size(icon, size):
    image = (icon / f"parnost-{size}.png").read_bytes()
    assert image.startswith(PNG_SIGNATURE) and image_size(image) == (size, size)


def test_ico_holds_each_size_once(icon):
    images = ico_images((icon / "parnost.ico").read_bytes())
    assert [entry for entry, _ in images] == [(size, size) for size in WINDOWS_SIZES]
    assert [image_size(image) for _, image in images] == [(size, size) for size in WINDOWS_SIZES]

