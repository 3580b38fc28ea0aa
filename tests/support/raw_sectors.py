#!/usr/bin/env python3
"""Turns a plain image of 2,048-byte blocks into raw CD sectors (ECMA-130),
with sync, header, subheader, EDC and both ECC parities, as a .bin burner
image holds them, and writes the .cue that names it.

usage: raw_sectors.py FORMAT IN.iso OUT.bin [--cue OUT.cue] [--first-lba N]
           [--form2 FROM:COUNT]... [--corrupt SECTOR]... [--bad-address SECTOR]...
FORMAT: mode1-2352, mode2-2352, mode2-2336, mode1-2448
"""
import argparse
import sys

SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def _tables():
    f_lut = [0] * 256
    b_lut = [0] * 256
    edc = [0] * 256
    for i in range(256):
        j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
        f_lut[i] = j
        b_lut[i ^ j] = i
        e = i
        for _ in range(8):
            e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
        edc[i] = e
    return f_lut, b_lut, edc


F_LUT, B_LUT, EDC_LUT = _tables()


def edc(data):
    e = 0
    for byte in data:
        e = (e >> 8) ^ EDC_LUT[(e ^ byte) & 0xFF]
    return e


def _ecc_block(src, major_count, minor_count, major_mult, minor_inc):
    size = major_count * minor_count
    out = bytearray(2 * major_count)
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = F_LUT[a]
        a = B_LUT[F_LUT[a] ^ b]
        out[major] = a
        out[major + major_count] = a ^ b
    return out


def add_ecc(sector, zero_address):
    """P parity at 2,076 (172 bytes) over bytes 12..2,075, then Q parity at
    2,248 (104 bytes) over 12..2,247; mode 2 takes the address as zeros."""
    header = bytes(sector[12:16])
    if zero_address:
        sector[12:16] = b"\0\0\0\0"
    sector[2076:2248] = _ecc_block(sector[12:2076], 86, 24, 2, 86)
    sector[2248:2352] = _ecc_block(sector[12:2248], 52, 43, 86, 88)
    sector[12:16] = header


def bcd(value):
    return (value // 10) << 4 | value % 10


def msf(lba):
    frames = lba + 150
    return bytes((bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75)))


def raw_sector(block, lba, mode, form2=False, last=False, ecc=True):
    s = bytearray(2352)
    s[0:12] = SYNC
    s[12:15] = msf(lba)
    s[15] = mode
    if mode == 1:
        s[16:2064] = block
        s[2064:2068] = edc(s[0:2064]).to_bytes(4, "little")
        if ecc:
            add_ecc(s, False)
        return s
    submode = (0x20 if form2 else 0x08) | (0x81 if last else 0)
    sub = bytes((0, 0, submode, 0))
    s[16:24] = sub + sub
    if form2:
        s[24:24 + len(block)] = block
        s[2348:2352] = edc(s[16:2348]).to_bytes(4, "little")
        return s
    s[24:2072] = block
    s[2072:2076] = edc(s[16:2072]).to_bytes(4, "little")
    if ecc:
        add_ecc(s, True)
    return s


def convert(fmt, data, first_lba=0, form2=(), corrupt=(), bad_address=()):
    if len(data) % 2048:
        data += b"\0" * (2048 - len(data) % 2048)
    blocks = len(data) // 2048
    mode = 1 if fmt.startswith("mode1") else 2
    in_form2 = set()
    for start, count in form2:
        in_form2.update(range(start, start + count))
    out = bytearray()
    for n in range(blocks):
        s = raw_sector(data[n * 2048:(n + 1) * 2048], first_lba + n, mode, n in in_form2,
                       n == blocks - 1)
        if n in corrupt:
            s[16 + 8 * (mode == 2) + 100] ^= 0x01  # the EDC no longer checks
        if n in bad_address:
            s[12:15] = msf(first_lba + n + 1)  # EDC and ECC still agree (mode 2)
        if fmt.endswith("2336"):
            s = s[16:]
        elif fmt.endswith("2448"):
            s += bytes(96)
        out += s
    return bytes(out)


def cue_text(fmt, bin_name):
    kind = {"mode1-2352": "MODE1/2352", "mode2-2352": "MODE2/2352",
            "mode2-2336": "MODE2/2336", "mode1-2448": "MODE1/2448"}[fmt]
    return 'FILE "%s" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n' % (bin_name, kind)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("format", choices=["mode1-2352", "mode2-2352", "mode2-2336", "mode1-2448"])
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--cue")
    p.add_argument("--first-lba", type=int, default=0)
    p.add_argument("--form2", action="append", default=[], help="FROM:COUNT blocks as form 2")
    p.add_argument("--corrupt", action="append", type=int, default=[])
    p.add_argument("--bad-address", action="append", type=int, default=[])
    a = p.parse_args()
    form2 = [tuple(int(x) for x in f.split(":")) for f in a.form2]
    with open(a.input, "rb") as f:
        data = f.read()
    with open(a.output, "wb") as f:
        f.write(convert(a.format, data, a.first_lba, form2, set(a.corrupt), set(a.bad_address)))
    if a.cue:
        import os
        with open(a.cue, "w") as f:
            f.write(cue_text(a.format, os.path.basename(a.output)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
