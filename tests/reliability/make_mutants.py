"""Writes hostile variants of disc images: truncations and damaged bytes in
the descriptor and directory areas, chosen by a fixed seed so that every run
replays the same images.
usage: make_mutants.py OUT_DIR IMAGE...
"""
import os
import random
import sys

SECTOR = 2048


def mutants(data, rng):
    size = len(data)
    yield "cut-third", data[: size // 3]
    yield "cut-half", data[: size // 2]
    yield "cut-descriptor", data[: 16 * SECTOR + 100]
    # Bytes the readers trust: descriptor fields, then directory records.
    for round_ in range(3):
        damaged = bytearray(data)
        for _ in range(24):
            at = rng.randrange(min(16 * SECTOR, size // 2), min(size, 40 * SECTOR))
            damaged[at] = rng.choice([0x00, 0xFF, 0x7F, 0x80, rng.randrange(256)])
        yield f"flip{round_}", bytes(damaged)
    # UDF keeps its anchor at sector 256 and its descriptors after it.
    if size > 270 * SECTOR:
        damaged = bytearray(data)
        for _ in range(24):
            damaged[rng.randrange(256 * SECTOR, 270 * SECTOR)] = rng.randrange(256)
        yield "anchor", bytes(damaged)
    # Every 32-bit field of the first sectors set to a huge value.
    huge = bytearray(data)
    for at in range(16 * SECTOR + 80, min(size, 20 * SECTOR), 37):
        huge[at : at + 4] = b"\xff\xff\xff\x7f"
    yield "huge", bytes(huge[:size])


def main():
    out = sys.argv[1]
    rng = random.Random(20261222)
    count = 0
    for path in sys.argv[2:]:
        with open(path, "rb") as source:
            data = source.read()
        base = os.path.basename(path)
        with open(os.path.join(out, f"seed-{base}"), "wb") as target:
            target.write(data)
        for tag, bytes_ in mutants(data, rng):
            with open(os.path.join(out, f"{tag}-{base}"), "wb") as target:
                target.write(bytes_)
            count += 1
    print(count)


if __name__ == "__main__":
    main()
