"""What menus and software centres read of the installed program: the desktop entry's
icon in the hicolor theme, as a desktop looks it up, and the AppStream metainfo, which
appstreamcli passes and which names the version, the desktop entry and the program
that are installed beside it: in the tree that cmake --install puts in a scratch
prefix, the entry's Icon is a bare name, found as the drawing under `scalable` and as
each PNG in the directory of its size; the one metainfo file is named by its id, passes
`appstreamcli validate --no-net`, launches the installed desktop entry, provides the
installed program and names the version in project() with the release date."""

import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from icon_images import image_size


@pytest.fixture(scope="module")
def prefix(option, tmp_path_factory):
    """The build, installed as `cmake --install` puts it in place."""
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([option("cmake"), "--install", option("build"), "--config", option("config"), "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)
    return prefix


def desktop_entry(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys, group = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys


@pytest.fixture(scope="module")
def metainfo(prefix):
    """The one metainfo file installed."""
    files = sorted((prefix / "share" / "metainfo").glob("*"))
    assert len(files) == 1, f"share/metainfo holds {[path.name for path in files]}, want one metainfo file"
    return files[0]


@pytest.fixture(scope="module")
def component(metainfo):
    return ElementTree.parse(metainfo).getroot()


def test_desktop_entry_icon_is_in_the_theme(prefix):
    icon = desktop_entry(prefix / "share" / "applications" / "parnost.desktop").get("Icon")
    assert icon and "/" not in icon and "." not in icon, f"Icon={icon}: a theme icon is named bare"
    found = sorted((prefix / "share" / "icons" / "hicolor").glob(f"*/apps/{icon}.*"))
    assert found, f"no icon {icon} in share/icons/hicolor"
    assert [path.parent.parent.name for path in found if path.suffix == ".svg"] == ["scalable"]
    for path in found:
        if path.suffix == ".png":
            width, height = image_size(path.read_bytes())
            assert path.parent.parent.name == f"{width}x{height}", f"{path} is {width}x{height}"


def test_metainfo_validates(option, metainfo):
    command = [option("appstreamcli"), "validate", "--no-net", metainfo]
    validated = subprocess.run(command, capture_output=True, text=True)
    assert validated.returncode == 0, f"{' '.join(map(str, command))}:\n{validated.stdout}{validated.stderr}"


def test_metainfo_is_named_by_its_id(metainfo, component):
    assert metainfo.name == f"{component.findtext('id')}.metainfo.xml"


def test_metainfo_launches_the_installed_desktop_entry(prefix, component):
    launchables = [element.text for element in component.iter("launchable") if element.get("type") == "desktop-id"]
    assert launchables == ["parnost.desktop"]
    assert (prefix / "share" / "applications" / launchables[0]).is_file()


def test_metainfo_provides_the_installed_program(prefix, component):
    programs = [element.text for element in component.iterfind("provides/binary")]
    assert programs == ["parnost"] and (prefix / "bin" / programs[0]).is_file()


def test_metainfo_names_this_release(option, component):
    newest = component.find("releases/release")
    assert newest is not None, "no release"
    assert (newest.get("version"), newest.get("date")) == (option("project_version"), option("release_day"))
