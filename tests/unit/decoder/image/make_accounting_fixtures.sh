#!/usr/bin/env bash
# Makes the images the accounting tests read: ordinary discs of the common
# tools, which must leave nothing unlisted, and one image per way a user can
# put data where no tree names it, each with the tool as its manual says or
# a small patch of a tool's image.
set -euo pipefail
out=$1
support=$(cd "$(dirname "$0")/../../../support" && pwd)
mkdir -p "$out"
cd "$out"
rm -rf tree boot-tree ./*.iso ./*.udf ./*.img ./*.bin
export TZ=UTC
mkdir -p tree/docs boot-tree
printf 'hello\n' >tree/a.txt
head -c 5000 /dev/urandom >tree/docs/b.bin
: >tree/empty.dat
# 30,000 bytes a hiding case must report at least.
head -c 30000 /dev/urandom >tree/secret.bin
head -c 12345 /dev/urandom >payload.bin
head -c 20000 /dev/urandom >system-area.bin
head -c 432 /dev/zero >mbr.bin
mkfs.fat -C efi.img 1440 >/dev/null
cp efi.img tree/efi.img
head -c 1474560 /dev/urandom >boot-tree/floppy.img
head -c 65536 /dev/urandom >boot-tree/loader.bin
printf 'x' >boot-tree/a.txt

quiet() { "$@" >/dev/null 2>&1 || echo "make_accounting_fixtures: failed: $*" >&2; }

# Ordinary discs.
quiet genisoimage -quiet -J -R -o gen-jr.iso tree
quiet genisoimage -quiet -J -R -udf -o gen-udf.iso tree
quiet genisoimage -quiet -J -R -hfs -o gen-hfs.iso tree
# CD-XA: each record's XA attributes come before its SUSP entries, the root's SP too.
quiet genisoimage -quiet -XA -r -J -o gen-xa.iso tree
quiet genisoimage -quiet -XA -r -o gen-xa-rr.iso tree
quiet genisoimage -quiet -J -R -b floppy.img -o gen-floppy-boot.iso boot-tree
quiet xorriso -outdev xor-native.iso -map tree / -commit
quiet xorriso -as mkisofs -J -R -o xor-mkisofs.iso tree
quiet xorriso -as mkisofs -J -R -isohybrid-mbr mbr.bin -b loader.bin -no-emul-boot \
    -boot-load-size 128 -o xor-hybrid-mbr.iso boot-tree
quiet xorriso -as mkisofs -J -R -isohybrid-mbr mbr.bin -e efi.img -no-emul-boot \
    -isohybrid-gpt-basdat -o xor-hybrid-gpt.iso tree
quiet xorriso -as mkisofs -J -R -hfsplus -o xor-hfsplus.iso tree
# Written as an overwritable disc: the session from sector 32, its system
# area (the Mac partition map here) copied there.
quiet xorriso -outdev xor-native-hfsplus.iso -hfsplus on -map tree / -commit
quiet xorriso -outdev xor-md5.iso -md5 on -map tree / -commit
quiet xorriso -outdev xor-xattr.iso -xattr on -acl on -md5 on -map tree / -commit
quiet xorriso -dev xor-two-sessions.iso -map tree/docs /docs -commit
quiet xorriso -dev xor-two-sessions.iso -map tree/a.txt /a.txt -commit
quiet mkudffs --new-file --media-type=hd --label=Hd mkudffs-hd.udf 2048
quiet mkudffs --new-file --media-type=dvdr --label=Dvdr mkudffs-dvdr.udf 2048
quiet mkudffs --new-file --media-type=cdr --label=Cdr mkudffs-cdr.udf 1024
quiet pycdlib-genisoimage -J -R -o pycdlib-rrj.iso tree
quiet pycdlib-genisoimage -udf -J -o pycdlib-udf.iso tree

# Data in no tree.
hide=(-hide secret.bin -hide-joliet secret.bin)
quiet genisoimage -quiet -J -R "${hide[@]}" -o hide.iso tree
quiet genisoimage -quiet -J -R -udf "${hide[@]}" -o hide-udf.iso tree
quiet xorriso -outdev hide-xorriso.iso -map tree / -hide on /secret.bin -- -commit
# Outside the file system: appended, over the padding, in the system area.
cp gen-jr.iso appended.iso
cat payload.bin >>appended.iso
cp gen-jr.iso padding.iso
size=$(stat -c %s padding.iso)
dd if=payload.bin of=padding.iso bs=1 seek=$((size - 2 * 12345)) conv=notrunc status=none
quiet genisoimage -quiet -J -R -G system-area.bin -o system-area-gen.iso tree
quiet xorriso -as mkisofs -J -R -G system-area.bin -o system-area-xorriso.iso tree
# A no-emulation boot image loading 4 sectors of its 32.
quiet genisoimage -quiet -J -R -b loader.bin -no-emul-boot -boot-load-size 4 \
    -hide loader.bin -hide-joliet loader.bin -o boot-load-size.iso boot-tree
# Payloads inside structures: a file's attribute (AAIP in its record's SUSP
# entries) and the primary descriptor's application-use field.
quiet xorriso -outdev attribute.iso -xattr on -map tree / \
    -setfattr user.secret "$(head -c 1500 /dev/urandom | xxd -p | tr -d '\n')" /a.txt -- -commit
{ printf 'secret'; head -c 195 /dev/urandom | xxd -p | tr -d '\n'; printf 'done'; } >application-use.bin
quiet xorriso -outdev application-use.iso -application_use application-use.bin -map tree / -commit
# Files an earlier session names and the last one no longer does.
quiet xorriso -dev removed-in-session.iso -map tree / -commit
quiet xorriso -dev removed-in-session.iso -rm /secret.bin -- -commit
# A file's recorded size made smaller: resize IN OUT FROM TO TREES, TREES
# being iso (each ISO 9660 tree's record), udf (its UDF file entry) or both.
resize() {
    PYTHONPATH="$support" python3 - "$@" <<'PY'
import struct, sys
from udf_tag import retag
src, dst, size, to, trees = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
data = bytearray(open(src, "rb").read())
n = 0
for at in range(0, len(data) - 34) if trees != "udf" else ():
    # Each ISO 9660 tree's record of the file: its length both ways.
    if struct.unpack_from("<I", data, at + 10)[0] == size and \
       struct.unpack_from(">I", data, at + 14)[0] == size and data[at] >= 34:
        struct.pack_into("<I", data, at + 10, to)
        struct.pack_into(">I", data, at + 14, to)
        n += 1
assert trees == "udf" or n >= 2, n
u = 0
for at in range(0, len(data), 2048) if trees != "iso" else ():
    # A UDF file entry of that size: its tag's CRC and checksum again.
    if struct.unpack_from("<H", data, at)[0] == 261 and \
       struct.unpack_from("<Q", data, at + 56)[0] == size:
        struct.pack_into("<Q", data, at + 56, to)
        retag(data, at)
        u += 1
assert trees == "iso" or u >= 1, u
open(dst, "wb").write(data)
PY
}
# secret.bin's records say 2,048 bytes: the rest of its extent is no file's;
# on the bridge disc its UDF entry's information length says so too.
resize gen-jr.iso extent-tail.iso 30000 2048 iso
resize gen-udf.iso extent-tail-udf.iso 30000 2048 both
# b.bin's say 4,500 of its 5,000 bytes: the other 500 lie in its last
# sector's tail. On the bridge disc its UDF entry alone says so.
resize gen-jr.iso file-tail.iso 5000 4500 iso
resize gen-udf.iso file-tail-udf.iso 5000 4500 udf
# secret.bin's records say an extended attribute record of one block comes
# first in its extent: that block holds the first 2,048 bytes it was written
# with, which readers take for no file's.
python3 - gen-jr.iso attribute-record.iso <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
n = 0
for at in range(0, len(data) - 34):
    if struct.unpack_from("<I", data, at + 10)[0] == 30000 and \
       struct.unpack_from(">I", data, at + 14)[0] == 30000 and data[at] >= 34:
        data[at + 1] = 1
        n += 1
assert n >= 2, n
open(sys.argv[2], "wb").write(data)
PY
# The same on a Mac volume of 512-byte blocks, whose sectors hold other
# files' blocks too: b.bin's catalog record says 4,500 bytes.
export HOME=$out/hfs-home
mkdir -p "$HOME"
head -c 819200 /dev/zero >hfs-tail.hfs
quiet hformat -l Tail hfs-tail.hfs
quiet hmount hfs-tail.hfs
quiet hmkdir :docs
quiet hcopy -r tree/docs/b.bin :docs:b.bin
quiet hcopy -r tree/a.txt :a.txt
quiet humount
rm -rf "$HOME"
python3 - hfs-tail.hfs file-tail-hfs.hfs <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
# A classic file record's data fork: logical then physical length (in each
# catalog node that holds the record).
at = [i for i in range(0, len(data) - 8)
      if struct.unpack_from(">II", data, i) == (5000, 5120)]
assert at
for i in at:
    struct.pack_into(">I", data, i, 4500)
open(sys.argv[2], "wb").write(data)
PY
# A file record carrying RE (meant for a relocated directory's record): the
# Rock Ridge tree alone names the file.
quiet genisoimage -quiet -R -o rock-ridge-only.iso tree
python3 - rock-ridge-only.iso relocated-file.iso <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"NM\x0f\x01\x00secret.bin")
assert at > 0
record = data.rfind(b"SECRET.BIN;1", 0, at) - 33
tf = data.find(b"TF", at, record + data[record])
assert record > 0 and tf > 0
data[tf:tf + 2] = b"RE"
open(sys.argv[2], "wb").write(data)
PY
# 500 bytes after the last record of the primary tree's root directory.
python3 - gen-jr.iso directory-slack.iso <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
root = struct.unpack_from("<I", data, 16 * 2048 + 156 + 2)[0] * 2048
pos = root
while data[pos] != 0:
    pos += data[pos]
assert pos + 500 <= root + 2048
data[pos + 1:pos + 501] = b"\xab" * 500
open(sys.argv[2], "wb").write(data)
PY
# Extended attributes in b.bin's UDF file entry (ECMA-167 4/14.10): UDF's
# free-space and Finder ones only, then also one of an implementation of
# its own holding 300 bytes.
udf_attributes() {
    PYTHONPATH="$support" python3 - "$@" <<'PY'
import os, struct, sys
from udf_tag import retag
src, dst, hidden = sys.argv[1], sys.argv[2], sys.argv[3] == "hidden"
data = bytearray(open(src, "rb").read())
def use(kind, ident, body):
    iu = struct.pack("<H", 0) + body
    regid = bytes([0]) + ident.ljust(23, b"\0") + bytes(8)
    a = struct.pack("<IB3xII", kind, 1, 48 + len(iu), len(iu)) + regid + iu
    return a + bytes(-len(a) % 4)
for at in range(0, len(data), 2048):
    if struct.unpack_from("<H", data, at)[0] == 261 and \
       struct.unpack_from("<Q", data, at + 56)[0] == 5000:
        break
else:
    sys.exit("no entry of 5000 bytes")
l_ad = struct.unpack_from("<I", data, at + 172)[0]
assert struct.unpack_from("<I", data, at + 168)[0] == 0
attrs = use(2048, b"*UDF FreeEASpace", bytes(2)) + use(2048, b"*UDF Mac FinderInfo", bytes(34))
if hidden:
    attrs += use(2048, b"*Hidden", os.urandom(300))
header = bytearray(24)
struct.pack_into("<HH", header, 0, 262, struct.unpack_from("<H", data, at + 2)[0])
header[12:16] = data[at + 12:at + 16]
struct.pack_into("<II", header, 16, 24, 24 + len(attrs))
retag(header, 0, 8)
space = bytes(header) + attrs
ads = bytes(data[at + 176:at + 176 + l_ad])
data[at + 176:at + 2048] = (space + ads).ljust(2048 - 176, b"\0")
struct.pack_into("<I", data, at + 168, len(space))
retag(data, at, 176 + len(space) + l_ad - 16)
open(dst, "wb").write(data)
PY
}
udf_attributes gen-udf.iso udf-attributes.iso standard
udf_attributes gen-udf.iso udf-attributes-hidden.iso hidden
# Raw sectors: the padding's last sector failing its EDC, and the last ten
# written as form 2 (zeros, as a writer pads a mode 2 track).
raw="python3 $support/raw_sectors.py"
last=$(($(stat -c %s gen-jr.iso) / 2048 - 1))
quiet $raw mode1-2352 gen-jr.iso raw-unreadable.bin --corrupt "$last"
quiet $raw mode2-2352 gen-jr.iso raw-form2.bin --form2 "$((last - 9)):10"
