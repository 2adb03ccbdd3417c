#!/usr/bin/env python3
"""Writes a Windows icon file (.ico) of palette images with a transparency mask.

    make-icon.py OUTPUT WIDTH HEIGHT BITS COLOURS.rgb MASK.gray [WIDTH HEIGHT BITS ...]
                        [png IMAGE.png]

Each image is given as its width, height and bits per pixel (4 for 16 colours, 8 for 256),
the raw RGB bytes of its pixels (at most 2**BITS - 1 colours, top row first) and one mask
byte per pixel (0 where the image is transparent); or as "png" and a PNG file of 256 x 256
pixels in full colour with alpha, which the icon file holds as it is. Index 0 of each palette is black: a
transparent pixel shows the screen through the mask and adds black, that is nothing.
make-artwork.sh calls it with pixels that ImageMagick has reduced to the colours allowed.
"""
import struct
import sys


def image_entry(width, height, bits, rgb, mask):
    pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
    assert len(pixels) == width * height and len(mask) == width * height
    palette = [(0, 0, 0)]
    index = {(0, 0, 0): 0}
    for pixel, seen in zip(pixels, mask):
        if seen and pixel not in index:
            index[pixel] = len(palette)
            palette.append(pixel)
    if len(palette) > 1 << bits:
        sys.exit(f"{width}x{height}: {len(palette)} colours do not fit in {bits} bits")
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))

    def rows(values_of_row, bits_per_value):
        out = b""
        for y in reversed(range(height)):  # bottom row first
            bits_row = "".join(format(v, f"0{bits_per_value}b") for v in values_of_row(y))
            bits_row += "0" * (-len(bits_row) % 32)  # rows end on a 4-byte boundary
            out += int(bits_row, 2).to_bytes(len(bits_row) // 8, "big") if bits_row else b""
        return out

    xor = rows(lambda y: [index[pixels[y * width + x]] if mask[y * width + x] else 0
                          for x in range(width)], bits)
    and_mask = rows(lambda y: [0 if mask[y * width + x] else 1 for x in range(width)], 1)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colours + xor + and_mask


def main(argv):
    output, specs = argv[0], argv[1:]
    images = []
    i = 0
    while i < len(specs):
        if specs[i] == "png":
            with open(specs[i + 1], "rb") as f:
                data = f.read()
            assert data[:8] == b"\x89PNG\r\n\x1a\n"
            width, height = struct.unpack(">II", data[16:24])
            assert width == height == 256, "Windows reads a PNG image of 256 pixels only"
            images.append((width, height, 32, data))
            i += 2
            continue
        width, height, bits = int(specs[i]), int(specs[i + 1]), int(specs[i + 2])
        with open(specs[i + 3], "rb") as f:
            rgb = f.read()
        with open(specs[i + 4], "rb") as f:
            mask = f.read()
        images.append((width, height, bits, image_entry(width, height, bits, rgb, mask)))
        i += 5
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for width, height, bits, data in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256,
                               (1 << bits) % 256, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(output, "wb") as f:
        f.write(directory + entries + b"".join(data for *_, data in images))


if __name__ == "__main__":
    main(sys.argv[1:])
