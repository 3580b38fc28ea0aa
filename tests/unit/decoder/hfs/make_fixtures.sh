#!/usr/bin/env bash
# Makes the HFS Plus and HFS images the listing tests read, with the tools
# that write such discs, and beside each what the tools' own readers list:
# 7z for HFS Plus, hls (hfsutils) for HFS.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -rf tree deep-tree hfs-home ./*.iso ./*.hfs ./*.txt ./*.bin

# The catalog's times of classic HFS are local: made in UTC, they read as UTC.
export TZ=UTC
stamp='2024-03-05 14:07:09 UTC'
mkdir -p tree/docs/2024 tree/empty "tree/only in hfs" "tree/deep/1/2/3/4/5/6/7/8/9/10"
head -c 1234 /dev/zero >tree/README.TXT
printf 'x' >"tree/a & b <c> 'e'.txt"
printf 'latin' >"tree/Grüße.txt"
printf 'wide' >"tree/日本語 – ü.txt"
printf 'colon' >"tree/a:b.txt"
printf 'leaf\n' >tree/deep/1/2/3/4/5/6/7/8/9/10/leaf.txt
head -c 300000 /dev/zero >tree/docs/2024/notes.txt
printf '' >tree/docs/empty.txt
printf 'secret' >"tree/only in hfs/secret.txt"
printf 'hidden' >tree/hidden.txt
# Stand-ins the hard link test renames: a folder named as long as the private
# metadata folder, a file named as long as an indirect node, and the link.
mkdir -p tree/ppppppppppppppppppppp
printf 'linked data' >tree/ppppppppppppppppppppp/tttttttttt
: >tree/link.txt
find tree -exec touch -h -d "$stamp" {} +

quiet() { "$@" >/dev/null 2>&1 || echo "make_fixtures: failed: $*" >&2; }

# Hybrids: the HFS Plus tree in the Apple partition map beside the ISO trees;
# what -hide and -hide-joliet hide is named by the HFS Plus tree alone.
quiet xorriso -as mkisofs -hfsplus -J -R -V HYBRID -o xorriso-hfsplus.iso tree
quiet xorriso -as mkisofs -hfsplus -apm-block-size 2048 -J -R -V HYBRID \
    -hide hidden.txt -hide-joliet hidden.txt -hide "only in hfs" -hide-joliet "only in hfs" \
    -o xorriso-hfsplus-hidden.iso tree
# What -hide-hfsplus hides from the HFS Plus tree the ISO trees alone name.
quiet xorriso -as mkisofs -hfsplus -J -R -V HYBRID -hide-hfsplus hidden.txt \
    -o xorriso-hfsplus-hfs-hidden.iso tree
# 7z gives the names as stored (decomposed); the listing composes them.
nfc='import sys, unicodedata; sys.stdout.write(unicodedata.normalize("NFC", sys.stdin.read()))'
for img in xorriso-*.iso; do
    { 7z l -slt -thfs "$img" 2>&1 || true; } | python3 -c "$nfc" >"$img.7z.txt"
done

# A pure HFS volume from hfsutils, a file with a resource fork among its
# files (copied in as MacBinary).
export HOME=$out/hfs-home
mkdir -p "$HOME"
python3 - <<'PY'
import binascii, struct
name = b'Forked'
data, rsrc = b'data fork', b'R' * 300
h = bytearray(128)
h[1] = len(name); h[2:2 + len(name)] = name
h[65:69] = b'TEXT'; h[69:73] = b'ttxt'
struct.pack_into('>II', h, 83, len(data), len(rsrc))
struct.pack_into('>II', h, 91, 0xE1F0A0A0, 0xE1F0A0A0)
h[122] = h[123] = 129
struct.pack_into('>H', h, 124, binascii.crc_hqx(bytes(h[:124]), 0))
pad = lambda b: b + b'\0' * (-len(b) % 128)
open('forked.bin', 'wb').write(bytes(h) + pad(data) + pad(rsrc))
PY
head -c 819200 /dev/zero >hformat.hfs
quiet hformat -l "Classic Disk" hformat.hfs
quiet hmkdir ":Docs"
quiet hmkdir ":Docs:Sub"
quiet hcopy -r tree/README.TXT ":ReadMe"
quiet hcopy -r "tree/Grüße.txt" ":Docs:Gr"$'\x9f\xa7'"e.txt" # Mac Roman
quiet hcopy -r tree/docs/2024/notes.txt ":Docs:Sub:notes.txt"
quiet hcopy -m forked.bin ":Docs:Forked"
hls -R -l -a -U >hformat.hfs.hls.txt 2>&1 || true
humount >/dev/null 2>&1 || true
# A catalog grown past the three extents its header holds, the rest of them
# in the extents overflow file: each file's blocks lie between its nodes.
head -c 3000 /dev/zero >small.bin
head -c 3000000 /dev/zero >fragmented.hfs
quiet hformat -l Fragmented fragmented.hfs
for i in $(seq 1 700); do
    hcopy -r small.bin ":file with a longish name $i" >/dev/null 2>&1 || break
done
hls -R -l -a -U >fragmented.hfs.hls.txt 2>&1 || true
humount >/dev/null 2>&1 || true
rm -f small.bin
# A file in five pieces, three in its record and two in the extents overflow
# file: the volume filled with files, every other one removed (zeros, so what
# they leave is no data), and the file copied into the holes.
head -c 5000 /dev/zero >hole.bin
printf 'b' >between.bin
python3 -c "import random; random.seed(7); open('pieces.bin', 'wb').write(random.randbytes(22000))"
head -c 819200 /dev/zero >fragmented-fork.hfs
quiet hformat -l Pieces fragmented-fork.hfs
for i in $(seq 1 400); do
    hcopy -r hole.bin ":hole $i" >/dev/null 2>&1 && hcopy -r between.bin ":b $i" >/dev/null 2>&1 || break
done
for i in $(seq 1 400); do
    hdel ":hole $i" >/dev/null 2>&1 || break
done
quiet hcopy -r pieces.bin ":pieces"
humount >/dev/null 2>&1 || true
rm -f hole.bin between.bin pieces.bin

# A classic HFS hybrid: genisoimage's HFS tree in its Apple partition map.
quiet genisoimage -hfs -J -R -V HYBRID -o genisoimage-hfs.iso tree
quiet hmount genisoimage-hfs.iso
hls -R -l -a -U >genisoimage-hfs.iso.hls.txt 2>&1 || true
humount >/dev/null 2>&1 || true
rm -rf "$HOME"
quiet genisoimage -hfs -J -R -V HYBRID -hide-hfs hidden.txt -o genisoimage-hfs-hfs-hidden.iso tree
# Three trees at once: genisoimage's UDF, ISO 9660 and HFS trees; what -hide
# hides from the ISO trees (and with them the UDF tree) the HFS tree alone names.
quiet genisoimage -udf -hfs -J -R -V HYBRID -hide hidden.txt -hide-joliet hidden.txt \
    -o genisoimage-udf-hfs.iso tree

# Folders nested deeper than the reader follows.
deep=deep-tree
rm -rf "$deep"
path=$deep
for _ in $(seq 1 300); do path=$path/d; done
mkdir -p "$path"
printf 'bottom' >"$path/bottom.txt"
quiet xorriso -as mkisofs -hfsplus -R -V DEEP -o xorriso-hfsplus-deep.iso "$deep"
rm -rf "$deep" tree forked.bin
