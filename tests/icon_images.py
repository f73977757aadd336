"""Reads icon images as Windows and the desktops take them: the entries of an .ico file,
and the pixel size of a PNG or of the bitmap of an icon image."""

import struct

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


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
