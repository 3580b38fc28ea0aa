#!/usr/bin/env python3
"""Makes the saved corpus: small images from the real tools ("tool-") and
damaged copies of them ("hostile-"), one for each way readers have broken.
Run by hand; its output is kept in corpus/.

usage: make_seeds.py CORPUS_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OUT = sys.argv[1]
SECTOR = 2048
os.makedirs(OUT, exist_ok=True)
work = tempfile.mkdtemp()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(name, deep=3, long_names=False):
    root = f"{work}/{name}"
    write(f"{root}/README.TXT", b"hello\n")
    write(f"{root}/sub/a & b <c> \"q\" 'p'.txt", b"x")
    write(f"{root}/sub/\u00dcn\u00efc\u00f6d\u00e9.txt", b"yy")
    path = root
    for level in range(1, deep + 1):
        path = f"{path}/d{level}"
    write(f"{path}/leaf.txt", b"leaf")
    if long_names:
        write(f"{root}/{'n' * 200}.txt", b"z")
    return root


def trimmed(path):
    data = open(path, "rb").read()
    last = max(i for i in range(len(data) // SECTOR) if any(data[i * SECTOR:(i + 1) * SECTOR]))
    return bytearray(data[:(last + 1) * SECTOR])


def make(name, cmd):
    image = f"{work}/{name}.iso"
    subprocess.run(cmd(image), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = trimmed(image)
    write(f"{OUT}/tool-{name}.iso", data)
    return data


def records(data, extent, length):
    """(offset, record length) of every record of the directory at extent."""
    out, pos, end = [], extent * SECTOR, extent * SECTOR + length
    while pos < end:
        n = data[pos]
        if n == 0:
            pos = (pos // SECTOR + 1) * SECTOR
            continue
        out.append((pos, n))
        pos += n
    return out


def root_of(data):
    r = 16 * SECTOR + 156
    return struct.unpack_from("<I", data, r + 2)[0], struct.unpack_from("<I", data, r + 10)[0]


def first_subdir(data):
    extent, length = root_of(data)
    for off, n in records(data, extent, length)[2:]:
        if data[off + 25] & 2:
            return off
    raise SystemExit("no subdirectory")


def both32(data, off, value):
    struct.pack_into("<I", data, off, value)
    struct.pack_into(">I", data, off + 4, value)


def hostile(name, data, patch):
    copy = bytearray(data)
    copy = patch(copy) or copy
    write(f"{OUT}/hostile-{name}.iso", copy)


plain = make("plain", lambda i: ["genisoimage", "-quiet", "-no-pad", "-o", i, tree("plain")])
jr = make("joliet-rr", lambda i: ["genisoimage", "-quiet", "-no-pad", "-J", "-R", "-o", i,
                                  tree("jr")])
rr = make("rr-long", lambda i: ["xorriso", "-as", "mkisofs", "-quiet", "-no-pad", "-R", "-o", i,
                                tree("rrlong", long_names=True)])
make("eltorito", lambda i: ["xorriso", "-as", "mkisofs", "-quiet", "-no-pad", "-R", "-J", "-b",
                            "README.TXT", "-no-emul-boot", "-o", i, tree("boot")])
make("iso1999", lambda i: ["genisoimage", "-quiet", "-no-pad", "-iso-level", "4", "-o", i,
                           tree("e1999")])
moved = make("rr-relocated", lambda i: ["genisoimage", "-quiet", "-no-pad", "-R", "-o", i,
                                        tree("moved", deep=10)])

root_extent, root_length = root_of(plain)
hostile("truncated-descriptor", plain, lambda d: d[:16 * SECTOR + 1000])
hostile("truncated-directory", plain, lambda d: d[:root_extent * SECTOR + 200])
write(f"{OUT}/hostile-zero-filled.iso", bytes(40 * SECTOR))


def loop_to_root(d):
    both32(d, first_subdir(d) + 2, root_extent)


def oversized(d):
    both32(d, first_subdir(d) + 10, 0xFFFFFFFF)


def extent_outside(d):
    both32(d, first_subdir(d) + 2, 0x7FFFFFF0)


def short_record(d):
    d[first_subdir(d)] = 20


def long_name(d):
    d[first_subdir(d) + 32] = 250


def garbage_dates(d):
    for off, n in records(d, root_extent, root_length):
        d[off + 19] = 13  # month 13
        d[off + 24] = 0x7F  # offset out of range
    d[16 * SECTOR + 817] = ord("9")  # creation month 19


def no_terminator(d):
    for s in range(17, 17 + 6):
        d[s * SECTOR:(s + 1) * SECTOR] = d[16 * SECTOR:17 * SECTOR]


hostile("loop-to-root", plain, loop_to_root)
hostile("oversized-extent", plain, oversized)
hostile("extent-outside", plain, extent_outside)
hostile("record-below-34", plain, short_record)
hostile("name-past-record", plain, long_name)
# Damage that costs no entry: the listing stays complete.
copy = bytearray(plain)
garbage_dates(copy)
write(f"{OUT}/odd-garbage-dates.iso", copy)
copy = bytearray(plain)
no_terminator(copy)
write(f"{OUT}/odd-no-terminator.iso", copy)


def find_susp(d, sig):
    """Offset of the first sig entry in the system-use area of a named record
    (the "." records' entries are never read), directories breadth-first."""
    queue, seen = [root_of(d)], set()
    while queue:
        extent, length = queue.pop(0)
        if extent in seen:
            continue
        seen.add(extent)
        for off, n in records(d, extent, length)[2:]:
            if d[off + 25] & 2:
                queue.append((struct.unpack_from("<I", d, off + 2)[0],
                              struct.unpack_from("<I", d, off + 10)[0]))
            name_length = d[off + 32]
            pos = off + 33 + name_length + (1 - name_length % 2)
            while pos + 4 <= off + n and d[pos + 2] >= 4:
                if d[pos:pos + 2] == sig:
                    return pos
                pos += d[pos + 2]
    raise SystemExit(f"no {sig} entry")


def ce_self(d):
    ce = find_susp(d, b"CE")
    block = struct.unpack_from("<I", d, ce + 4)[0]
    offset = struct.unpack_from("<I", d, ce + 12)[0]
    # The continuation area now starts with a CE pointing at itself.
    at = block * SECTOR + offset
    d[at:at + 28] = d[ce:ce + 28]


def ce_overflow(d):
    ce = find_susp(d, b"CE")
    both32(d, ce + 12, 0xFFFFFFF0)


def susp_zero(d):
    nm = find_susp(d, b"NM")
    d[nm + 2] = 0


def cl_cycle(d):
    cl = find_susp(d, b"CL")
    both32(d, cl + 4, root_of(d)[0])


hostile("ce-self", rr, ce_self)
hostile("ce-overflow", rr, ce_overflow)
copy = bytearray(moved)
susp_zero(copy)
write(f"{OUT}/odd-susp-zero-length.iso", copy)
hostile("cl-to-root", moved, cl_cycle)

# Content a one-tree reader misses: files compressed, hidden from a tree, in a
# later session, behind the boot catalogue only, left out of a bridge's UDF tree.
make("zisofs", lambda i: ["xorriso", "-outdev", i, "-map", tree("zf"), "/", "-zisofs", "level=9",
                          "-set_filter_r", "--zisofs", "/", "--"])
make("hide-joliet", lambda i: ["genisoimage", "-quiet", "-no-pad", "-J", "-R", "-hide-joliet",
                               "README.TXT", "-o", i, tree("hj")])
make("hidden-boot", lambda i: ["genisoimage", "-quiet", "-no-pad", "-J", "-R", "-b", "README.TXT",
                               "-no-emul-boot", "-hide", "README.TXT", "-hide-joliet",
                               "README.TXT", "-o", i, tree("hb")])
first = f"{work}/session1.iso"
subprocess.run(["genisoimage", "-quiet", "-no-pad", "-J", "-R", "-o", first, tree("s1")],
               check=True)
nwa = os.path.getsize(first) // SECTOR + 16
write(f"{work}/s2/new.txt", b"second\n")
make("multisession-second", lambda i: ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-C",
                                       f"0,{nwa}", "-M", first, "-o", i, f"{work}/s2"])
session1 = open(first, "rb").read()
second = open(f"{OUT}/tool-multisession-second.iso", "rb").read()
write(f"{OUT}/tool-multisession-whole.iso",
      session1 + bytes(nwa * SECTOR - len(session1)) + second)
bridge = make("bridge-udf", lambda i: ["genisoimage", "-quiet", "-udf", "-J", "-R", "-o", i,
                                       tree("bridge")])
hidden = bytearray(bridge)
fid = hidden.find(b"\x08README.TXT") - 38  # no implementation use in genisoimage's FIDs
assert hidden[fid:fid + 2] == b"\x01\x01"
hidden[fid + 18] |= 0x04  # deleted: only the ISO 9660 trees name it now
crc = 0
for byte in hidden[fid + 16:fid + 16 + struct.unpack_from("<H", hidden, fid + 10)[0]]:
    crc ^= byte << 8
    for _ in range(8):
        crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
struct.pack_into("<H", hidden, fid + 8, crc)
hidden[fid + 4] = sum(hidden[fid:fid + 4] + hidden[fid + 5:fid + 16]) & 0xFF
write(f"{OUT}/tool-bridge-udf-hidden.iso", hidden)
os.remove(f"{OUT}/tool-bridge-udf.iso")  # the hidden one alone is worth its size
# "CD001" with a version byte of 0: no volume.
hostile("garbage-descriptor", plain, lambda d: d.__setitem__(16 * SECTOR + 6, 0))

# Partition tables beyond the volume, and damaged copies of them.
write(f"{work}/part.img", bytes(range(256)) * 32)
appended = make("append-partition", lambda i: [
    "xorriso", "-as", "mkisofs", "-quiet", "-no-pad", "-J", "-o", i, "-append_partition", "2",
    "0xef", f"{work}/part.img", tree("ap")])
gpt = make("append-gpt", lambda i: [
    "xorriso", "-as", "mkisofs", "-quiet", "-no-pad", "-J", "-o", i, "-append_partition", "2",
    "0xef", f"{work}/part.img", "-appended_part_as_gpt", tree("ag")])
sun = make("sparc-boot", lambda i: ["genisoimage", "-quiet", "-no-pad", "-sparc-boot",
                                    f"{work}/part.img", "-o", i, tree("sun")])


# The volume is whole: only its partition tables are damaged ("table-").
def damaged_table(name, data, patch):
    copy = bytearray(data)
    copy = patch(copy) or copy
    write(f"{OUT}/table-{name}.iso", copy)


def crc32(data):
    import zlib
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


def gpt_header_crc(d):
    size = struct.unpack_from("<I", d, 512 + 12)[0]
    struct.pack_into("<I", d, 512 + 16, 0)
    struct.pack_into("<I", d, 512 + 16, crc32(d[512:512 + size]))


def gpt_entry_count(d):
    struct.pack_into("<I", d, 512 + 80, 0xFFFFFFFF)
    gpt_header_crc(d)


def gpt_entry_huge(d):
    lba = struct.unpack_from("<Q", d, 512 + 72)[0]
    count, size = struct.unpack_from("<II", d, 512 + 80)
    struct.pack_into("<QQ", d, lba * 512 + size + 32, 1, 0xFFFFFFFFFFFFFFFF)
    struct.pack_into("<I", d, 512 + 88, crc32(d[lba * 512:lba * 512 + count * size]))
    gpt_header_crc(d)


def mbr_huge(d):
    struct.pack_into("<II", d, 446 + 16 + 8, 0xFFFFFFF0, 0xFFFFFFFF)


def sun_overlap(d):
    for i in range(8):
        struct.pack_into(">II", d, 444 + 8 * i, 0xFFFFFFFF if i % 2 else 0, 0xFFFFFFFF)
    struct.pack_into(">H", d, 510, 0)
    x = 0
    for i in range(0, 510, 2):
        x ^= struct.unpack_from(">H", d, i)[0]
    struct.pack_into(">H", d, 510, x)


damaged_table("gpt-entry-count", gpt, gpt_entry_count)
damaged_table("gpt-entry-huge", gpt, gpt_entry_huge)
damaged_table("gpt-array-crc", gpt, lambda d: d.__setitem__(512 + 88, d[512 + 88] ^ 1))
damaged_table("mbr-partition-huge", appended, mbr_huge)
damaged_table("sun-overlap", sun, sun_overlap)
shutil.rmtree(work)
