"""A UDF descriptor tag's CRC and checksum (ECMA-167 3/7.2), for fixtures
that patch a real tool's descriptors."""
import struct


def crc16(data):
    """CRC-ITU-T (x^16 + x^12 + x^5 + 1) from zero, as the tag carries it."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def retag(block, at, length=None):
    """The tag at block[at:] again over length bytes after it (default: the
    length it gives), then its checksum."""
    if length is None:
        length = struct.unpack_from("<H", block, at + 10)[0]
    struct.pack_into("<HH", block, at + 8, crc16(block[at + 16:at + 16 + length]), length)
    block[at + 4] = sum(block[at:at + 4] + block[at + 5:at + 16]) & 0xFF
