#!/usr/bin/env bash
# Makes the images the decoder's scenario tests read, with the real tools.
# usage: make_images.sh FIXTURE_DIR WORK_DIR
set -euo pipefail
out=$1
work=$2 # the scenario tests' capture and install folders start empty
rm -rf "$out" "$work"
mkdir -p "$out/tree/DOCS/2024" "$out/tree/sub"
printf 'hello\n' >"$out/tree/README.TXT"
head -c 5000 /dev/zero >"$out/tree/DOCS/2024/data.bin"
printf 'x' >"$out/tree/sub/a & b <c> \"q\" 'p'.txt"
printf 'yy' >"$out/tree/sub/Ünïcödé.txt"
touch -d '2024-03-05 13:58:40 UTC' "$out/tree/README.TXT"
TZ=Asia/Kolkata genisoimage -quiet -J -R -V 'MY_DISC' -o "$out/joliet.iso" "$out/tree"
head -c $((64 * 2048)) /dev/zero >"$out/zeros.iso"
# A bridge disc: ISO 9660 names are cut to 8.3 capitals, UDF keeps the name.
mkdir -p "$out/bridge/Sub"
printf 'a' >"$out/bridge/MixedCase Name.txt"
printf 'bb' >"$out/bridge/Sub/inner.txt"
genisoimage -quiet -udf -V BRIDGE -o "$out/bridge.iso" "$out/bridge"
# A subdirectory record that names the root's extent: a loop.
cp "$(dirname "$0")/../../fuzz/iso9660/corpus/hostile-loop-to-root.iso" "$out/loop.iso"
# A file Windows would not show: hidden from the Joliet tree, named by Rock Ridge.
mkdir -p "$out/hidden"
printf 'a' >"$out/hidden/Shown File.txt"
printf 'secret' >"$out/hidden/secret.txt"
genisoimage -quiet -J -R -hide-joliet secret.txt -o "$out/hide-joliet.iso" "$out/hidden"
# A Mac volume alone (hfsutils): no ISO 9660 or UDF tree to list instead.
head -c 819200 /dev/zero >"$out/mac.hfs"
hfs_home=$(mktemp -d)
HOME=$hfs_home hformat -l 'Mac Disc' "$out/mac.hfs" >/dev/null
HOME=$hfs_home hmkdir ':Folder'
HOME=$hfs_home hcopy -r "$out/tree/README.TXT" ':Folder:Read Me'
HOME=$hfs_home humount >/dev/null
rm -rf "$hfs_home"
# The first image as a raw burn (.bin) in each sector form, and with its
# directories' sectors failing their EDC (isoinfo names them, in both trees).
raw="python3 $(dirname "$0")/../../support/raw_sectors.py"
for form in mode1-2352 mode2-2352 mode2-2336 mode1-2448; do
    $raw "$form" "$out/joliet.iso" "$out/joliet-$form.bin"
done
bad=()
for tree in "" -J; do
    for lsn in $(isoinfo $tree -l -i "$out/joliet.iso" | sed -n 's/^d.*\[ *\([0-9]*\) [0-9]*\].*/\1/p' | sort -u); do
        bad+=(--corrupt "$lsn")
    done
done
$raw mode1-2352 "$out/joliet.iso" "$out/joliet-bad-directories.bin" "${bad[@]}"
# Raw sectors whose primary volume descriptor fails its EDC: no volume.
$raw mode1-2352 "$out/joliet.iso" "$out/joliet-no-volume.bin" --corrupt 16
