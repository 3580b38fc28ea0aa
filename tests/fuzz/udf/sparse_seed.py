#!/usr/bin/env python3
"""Writes an image as a sparse fuzz input: its sector count, then each sector
that is not all zeros, with its number."""
import struct
import sys

SECTOR = 2048


def main(source, target):
    with open(source, 'rb') as f:
        data = f.read()
    sectors = (len(data) + SECTOR - 1) // SECTOR
    out = [struct.pack('<I', sectors)]
    for s in range(sectors):
        chunk = data[s * SECTOR:(s + 1) * SECTOR]
        if chunk.strip(b'\0'):
            out.append(struct.pack('<I', s) + chunk.ljust(SECTOR, b'\0'))
    with open(target, 'wb') as f:
        f.write(b''.join(out))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
