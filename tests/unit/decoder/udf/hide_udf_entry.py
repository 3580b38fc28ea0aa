#!/usr/bin/env python3
"""Marks named entries of a genisoimage -udf image deleted in its UDF tree
only, so that its ISO 9660 trees alone name them (as a writer that hides a
file from one tree does). usage: hide_udf_entry.py IMAGE NAME..."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../support"))
from udf_tag import crc16  # noqa: E402


path, names = sys.argv[1], sys.argv[2:]
image = bytearray(open(path, "rb").read())
for name in names:
    encoded = bytes([8]) + name.encode("latin-1")
    # genisoimage's identifiers carry no implementation use: the name
    # follows the 38 fixed bytes.
    fid = image.find(encoded) - 38
    while fid >= 0 and image[fid:fid + 2] != b"\x01\x01":
        fid = image.find(encoded, fid + 39) - 38
    if fid < 0:
        sys.exit(f"hide_udf_entry: no identifier for {name!r} in {path}")
    image[fid + 18] |= 0x04
    length = struct.unpack_from("<H", image, fid + 10)[0]
    struct.pack_into("<H", image, fid + 8, crc16(image[fid + 16:fid + 16 + length]))
    image[fid + 4] = sum(image[fid:fid + 4] + image[fid + 5:fid + 16]) & 0xFF
open(path, "wb").write(image)
