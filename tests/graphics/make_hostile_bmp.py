import struct, os

def bmp(width, height, bits, compress=0, pixels=b"", palette=(), masks=None, offset=None, imagesize=None,
        colors=None, planes=1, ihdrsize=40, magic=b"BM", extra_header=b""):
    pal = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 0) for c in palette)
    m = b"" if masks is None else struct.pack("<III", *masks)
    head_len = 14 + ihdrsize
    if offset is None:
        offset = head_len + len(m) + len(pal)
    if imagesize is None:
        imagesize = len(pixels)
    if colors is None:
        colors = len(palette)
    info = struct.pack("<IiiHHIIiiII", ihdrsize, width, height, planes, bits, compress, imagesize, 2835, 2835, colors, 0)
    info = info[:ihdrsize] + b"\0" * max(0, ihdrsize - 40)
    body = info + extra_header + m + pal
    size = 14 + len(body) + len(pixels)
    return magic + struct.pack("<IHHI", size, 0, 0, offset) + body + pixels

def rows24(w, h, f):
    out = b""
    for fy in range(h):
        y = h - 1 - fy
        row = b"".join(struct.pack("<BBB", f(x, y) & 255, (f(x, y) >> 8) & 255, f(x, y) >> 16) for x in range(w))
        out += row + b"\0" * ((4 - len(row) % 4) % 4)
    return out

files = {}
good24 = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: (x * 60) << 16 | (y * 60) << 8 | 0x80))
files["truncated.bmp"] = good24[:54 + 30]
files["huge.bmp"] = bmp(0x7FFFFFFF, 0x7FFFFFFF, 32, pixels=b"\xff" * 16)
files["huge_mono.bmp"] = bmp(100000, 100000, 1, pixels=b"\x55" * 64, palette=(0, 0xFFFFFF))
files["negative_height.bmp"] = bmp(4, -4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF))
files["zero_width.bmp"] = bmp(0, 4, 24, pixels=b"\0" * 16)
files["offset_past_end.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), offset=0xFFFFFFF0)
files["offset_in_headers.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), offset=20)
files["palette_past_end.bmp"] = bmp(2, 2, 8, colors=256, palette=[0x123456] * 10)
files["palette_over_256.bmp"] = bmp(2, 2, 8, pixels=b"\0\0\0\0" * 2, palette=[0xFF] * 4, colors=300)
files["palette_past_offset.bmp"] = bmp(2, 2, 4, pixels=b"\0\0\0\0" * 2, palette=[0xFF] * 16, offset=54 + 8)
files["bits_2.bmp"] = bmp(4, 4, 2, pixels=b"\0\0\0\0" * 4, palette=[0, 0xFF, 0xFF00, 0xFF0000])
files["bits_64.bmp"] = bmp(1, 1, 64, pixels=b"\0" * 8)
files["rle8.bmp"] = bmp(2, 2, 8, compress=1, pixels=b"\x02\x01\x00\x00\x02\x01\x00\x01", palette=[0, 0xFF])
files["planes_2.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), planes=2)
# An OS/2 header: 12 bytes with 16-bit sizes.
os2 = struct.pack("<IHHHH", 12, 4, 4, 1, 24) + rows24(4, 4, lambda x, y: 0xFF)
files["header_12.bmp"] = b"BM" + struct.pack("<IHHI", 14 + len(os2), 0, 0, 26) + os2
files["header_huge.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), ihdrsize=40)
hh = bytearray(files["header_huge.bmp"]); hh[14:18] = struct.pack("<I", 0xFFFFFFF0); files["header_huge.bmp"] = bytes(hh)
files["magic.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), magic=b"BA")
files["imagesize_short.bmp"] = bmp(4, 4, 24, pixels=rows24(4, 4, lambda x, y: 0xFF), imagesize=40)
files["bitfields_24.bmp"] = bmp(4, 4, 24, compress=3, pixels=rows24(4, 4, lambda x, y: 0xFF))
# Loadable ones: a 4-bit picture with a palette of two entries whose pixels use indexes 0 to 3, and a
# 24-bit file whose last row lacks its padding.
files["index_past_palette.bmp"] = bmp(4, 2, 4, pixels=bytes([0x01, 0x23, 0, 0, 0x10, 0x32, 0, 0]), palette=(0xFF0000, 0x00FF00))
p = rows24(3, 2, lambda x, y: [0xFF0000, 0x00FF00, 0x0000FF][x] + y)
files["last_row_unpadded.bmp"] = bmp(3, 2, 24, pixels=p[:-3], imagesize=0)
for name, data in files.items():
    open(name, "wb").write(data)
print(len(files), "files")
