"""Reads icon images as Windows and the desktops take them: the entries of an .ico file,
and the pixel size of a PNG or of the bitmap of an icon image."""

import struct

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The sizes that Windows asks of an exe's icon, for Explorer's views, the taskbar and
# the title bar at every scale.
WINDOWS_SIZES = (16, 24, 32, 48, 256)


def image_size(image):
    """The width and height of a PNG, or of an icon's bitmap, whose header counts its
    colour and mask rows together: twice the icon's height."""
    if image.startswith(PNG_SIGNATURE):
        return struct.unpack(">II", image[16:24])
    header_size, width, height = struct.unpack("<Iii", image[:12])
    if header_size != 40:
        raise ValueError(f"neither a PNG nor a bitmap with an information header (header size {header_size})")
    return width, height // 2


def entry_size(width, height):
    """An icon directory's entry stores 256 as 0."""
    return width or 256, height or 256


def ico_images(ico):
    """The images of an .ico file: (the size its entry gives, the image's bytes)."""
    reserved, kind, count = struct.unpack("<HHH", ico[:6])
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon file")
    images = []
    for index in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", ico[6 + 16 * index:22 + 16 * index])
        images.append((entry_size(width, height), ico[offset:offset + length]))
    return images


RT_ICON, RT_GROUP_ICON = 3, 14


def resources(res):
    """The resources of a compiled resource file (.res, as windres -O res writes it):
    {(type, name): data}, each type and name a number or a string."""
    def identifier(at):
        if res[at:at + 2] == b"\xff\xff":
            return struct.unpack("<H", res[at + 2:at + 4])[0], at + 4
        end = at
        while res[end:end + 2] != b"\0\0":
            end += 2
        return res[at:end].decode("utf-16-le"), end + 2

    found, at = {}, 0
    while at + 8 <= len(res):
        size, header_size = struct.unpack("<II", res[at:at + 8])
        kind, after = identifier(at + 8)
        name, _ = identifier(after)
        if size:
            found[kind, name] = res[at + header_size:at + header_size + size]
        at = (at + header_size + size + 3) & ~3
    return found


def group_icon_images(res):
    """The images of each icon group of a .res file: {name: [(the size its entry gives,
    the image's bytes)]}; an entry whose image is missing gives None for it."""
    found = resources(res)
    groups = {}
    for (kind, name), data in found.items():
        if kind != RT_GROUP_ICON:
            continue
        _, _, count = struct.unpack("<HHH", data[:6])
        images = []
        for index in range(count):
            width, height, _, _, _, _, length, image = struct.unpack("<BBBBHHIH", data[6 + 14 * index:20 + 14 * index])
            images.append((entry_size(width, height), found.get((RT_ICON, image))))
        groups[name] = images
    return groups
