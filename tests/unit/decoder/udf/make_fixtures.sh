#!/usr/bin/env bash
# Makes the UDF images the listing tests read, each with the tools that burn
# such discs, and beside each image what 7z lists for it (path, size, time).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
rm -rf tree bridge ./*.img ./*.iso ./*.7z.txt

stamp='2024-03-05 14:07:09 UTC'
mkdir -p tree/docs/2024 tree/empty "tree/deep/1/2/3/4/5/6/7/8/9/10"
# File contents are zeros: they play no part, and fuzz seeds stay small.
head -c 1234 /dev/zero >tree/README.TXT
printf 'x' >"tree/a & b <c> \"d\" 'e'.txt"
printf 'latin' >"tree/Grüße.txt"
printf 'wide' >"tree/日本語 – ü.txt"
printf 'leaf\n' >tree/deep/1/2/3/4/5/6/7/8/9/10/leaf.txt
head -c 300000 /dev/zero >tree/docs/2024/notes.txt
printf '' >tree/docs/empty.txt
find tree -exec touch -h -d "$stamp" {} +
touch -d '2023-12-31 23:59:58 UTC' tree/docs/2024/notes.txt

# A tool that fails leaves its image out: the test then names it as missing,
# and the rest of the build goes on.
quiet() { "$@" >/dev/null 2>&1 || echo "make_fixtures: failed: $*" >&2; }

TZ=Asia/Tokyo quiet genisoimage -udf -J -R -input-charset utf-8 -V MY_DISC -o genisoimage-udf102.img tree
# Another writer's idea of the same tree (the test reports it missing when
# the tool is not installed).
if command -v pycdlib-genisoimage >/dev/null; then
    TZ=America/New_York quiet pycdlib-genisoimage -udf -J -input-charset utf-8 -V MY_DISC -o pycdlib-udf.img tree
fi

# Empty file systems: the tool writes no files, but every descriptor path up
# to the root directory is the tool's own.
quiet mkudffs --new-file -b 2048 --media-type=hd --udfrev=0x0102 --label=Rev102 mkudffs-hd102.img 1024
quiet mkudffs --new-file -b 2048 --media-type=hd --udfrev=0x0201 --ad=short --label=Short201 mkudffs-hd201-short.img 1024
quiet mkudffs --new-file -b 2048 --media-type=hd --udfrev=0x0201 --ad=long --label=Long201 mkudffs-hd201-long.img 1024
quiet mkudffs --new-file -b 512 --media-type=hd --label=Small mkudffs-hd-512.img 4096
quiet mkudffs --new-file --media-type=bdr --udfrev=0x0250 --label=BluRay250 mkudffs-bdr250.img 4096
quiet mkudffs --new-file --media-type=bdr --udfrev=0x0260 --label=BluRay260 mkudffs-bdr260.img 4096
quiet mkudffs --utf8 --new-file --media-type=dvd --label='Grüße €' mkudffs-dvd-wide.img 1024
quiet mkudffs --new-file --media-type=cdrw --label=Sparable mkudffs-cdrw.img 8192
quiet mkudffs --new-file --media-type=cdr --label=Virtual mkudffs-cdr.img 1024

# Bridge discs whose trees differ: what one tree leaves out, the other names.
# Each is compared with the union made in memory (bridge_listing_test).
mkdir -p "bridge/Docs/Secret Folder/Deeper" bridge/Empty
printf 'hello' >"bridge/Read Me.txt"
printf 'abc' >"bridge/hidden from udf.txt"
printf 'iso' >"bridge/iso hidden.txt"
printf '1' >bridge/Docs/a.txt
printf '22' >bridge/Docs/b.txt
printf 'in' >"bridge/Docs/Secret Folder/inner.txt"
printf 'deep' >"bridge/Docs/Secret Folder/Deeper/deep.txt"
: >"bridge/empty one.txt"
: >"bridge/gone empty.txt"
: >"bridge/Empty/nothing.txt"
head -c 2048 /dev/zero >bridge/boot.img
find bridge -exec touch -h -d "$stamp" {} +
bridge() { # IMAGE GENISOIMAGE-OPTIONS...
    local image=$1
    shift
    quiet genisoimage -quiet -udf -J -R -input-charset utf-8 -V BRIDGE "$@" -o "$image" bridge
}
bridge bridge-deleted-entries.iso
quiet python3 "$here/hide_udf_entry.py" bridge-deleted-entries.iso "hidden from udf.txt" \
    "gone empty.txt" "Secret Folder" nothing.txt
bridge bridge-hidden-from-joliet.iso -hide-joliet "iso hidden.txt"
bridge bridge-boot.iso -b boot.img -no-emul-boot
# Hidden from every tree (genisoimage's UDF tree follows its ISO 9660 one):
# only the boot catalogue names it.
bridge bridge-boot-hidden.iso -b boot.img -no-emul-boot -hide boot.img -hide-joliet boot.img

for img in *.img; do
    TZ=UTC 7z l -slt "$img" >"$img.7z.txt" 2>&1 || true
    udfinfo "$img" >"$img.udfinfo.txt" 2>&1 || true
done
