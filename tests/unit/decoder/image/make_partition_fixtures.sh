#!/usr/bin/env bash
# Makes the images the partition tests read, with the tools that write
# partition tables onto discs: xorriso's appended partitions (plain, isohybrid
# MBR, GPT), genisoimage's Sun label, a hard-disk emulation boot image with
# its own MBR, a write-once UDF volume with an unwritten tail, and ordinary
# images that must name no partition.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -rf tree boot-tree ./*.iso ./*.img ./*.udf ./*.bin
export TZ=UTC
mkdir -p tree/docs boot-tree
printf 'hello\n' >tree/a.txt
head -c 5000 /dev/zero >tree/docs/b.txt
# 48 sectors exactly, so that no padding blurs the sizes the tests expect.
head -c 98304 /dev/urandom >part.img
mkfs.fat -C efi.img 1440 >/dev/null
cp efi.img tree/efi.img
# An isohybrid MBR template: boot code is no concern here.
head -c 432 /dev/zero >mbr.bin

quiet() { "$@" >/dev/null 2>&1 || echo "make_partition_fixtures: failed: $*" >&2; }

quiet xorriso -as mkisofs -J -R -o append-plain.iso -append_partition 2 0xef part.img tree
quiet xorriso -as mkisofs -J -R -isohybrid-mbr mbr.bin -e efi.img -no-emul-boot \
    -isohybrid-gpt-basdat -append_partition 3 0x83 part.img -o append-hybrid.iso tree
quiet xorriso -as mkisofs -J -R -e efi.img -no-emul-boot -append_partition 2 0xef efi.img \
    -appended_part_as_gpt -o append-gpt.iso tree
quiet genisoimage -quiet -J -R -sparc-boot part.img,part.img -o sun.iso tree

# A hard-disk image of 2 MiB: one FAT partition from sector 63 to its end.
head -c $((4096 * 512)) /dev/zero >boot-tree/hd.img
echo 'start=63, size=4033, type=6' | quiet sfdisk boot-tree/hd.img
quiet mformat -i boot-tree/hd.img@@32256 -T 4033 -h 1 -s 63 ::
printf 'x' >boot-tree/a.txt
quiet genisoimage -quiet -J -R -hard-disk-boot -b hd.img -hide hd.img -hide-joliet hd.img \
    -o hard-disk-boot.iso boot-tree

# Ordinary images: no partition beyond the volume.
quiet genisoimage -quiet -J -R -o ordinary-jr.iso tree
quiet genisoimage -quiet -J -R -udf -o ordinary-udf.iso tree
quiet xorriso -outdev ordinary-native.iso -map tree / -commit
quiet xorriso -as mkisofs -J -R -isohybrid-mbr mbr.bin -e efi.img -no-emul-boot \
    -isohybrid-gpt-basdat -o ordinary-hybrid.iso tree
quiet xorriso -as mkisofs -J -R -hfsplus -o ordinary-hfsplus.iso tree

# Write-once UDF: the virtual allocation table in the last written block,
# followed by blocks never written.
quiet mkudffs --new-file --media-type=cdr --label=Virtual unwritten-tail.udf 1024
head -c $((2048 * 200)) /dev/zero >>unwritten-tail.udf
