#!/usr/bin/env bash
# Makes the multisession images the earlier-session tests read: xorriso
# appending sessions to an image file (a file removed, one replaced, one
# added), genisoimage's -C/-M sessions joined into a capture of the whole
# disc, and one with more sessions than a disc holds.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -rf first second third boot ./*.iso ./*.part
export TZ=UTC
mkdir -p first/docs second/docs
printf 'hello\n' >first/a.txt
head -c 5000 /dev/urandom >first/docs/secret.bin
printf 'old\n' >first/docs/notes.txt
: >first/empty.txt
ln -s a.txt first/link
printf 'new version\n' >second/docs/notes.txt
printf 'x' >second/added.txt

quiet() { "$@" >/dev/null 2>&1 || echo "make_session_fixtures: failed: $*" >&2; }
first() { quiet xorriso -dev "$1" -joliet on -rockridge on -map first / -commit; }

first xorriso-rm.iso
quiet xorriso -dev xorriso-rm.iso -rm /docs/secret.bin -- -commit
first xorriso-rm-empty.iso
quiet xorriso -dev xorriso-rm-empty.iso -rm /empty.txt /link -- -commit
first xorriso-replaced.iso
quiet xorriso -dev xorriso-replaced.iso -map second/docs/notes.txt /docs/notes.txt -commit
first xorriso-added.iso
quiet xorriso -dev xorriso-added.iso -map second/added.txt /added.txt -commit
# Three sessions: the second removes a file, the third puts it back elsewhere.
first xorriso-three.iso
quiet xorriso -dev xorriso-three.iso -rm /docs/secret.bin -- -commit
quiet xorriso -dev xorriso-three.iso -map first/a.txt /again.txt -commit
# Bootable: every session writes its own boot catalogue.
mkdir -p boot
cp -r first/. boot/
mkfs.fat -C boot/efi.img 1440 >/dev/null
quiet xorriso -dev xorriso-boot.iso -joliet on -rockridge on -map boot / \
    -boot_image any efi_path=/efi.img -boot_image any cat_path=/boot.cat -commit
quiet xorriso -dev xorriso-boot.iso -map second/added.txt /added.txt -commit

# genisoimage writes a later session alone; the disc holds it after the first.
quiet genisoimage -quiet -J -R -o gen-first.iso first
next=$(($(stat -c %s gen-first.iso) / 2048))
session() { quiet genisoimage -quiet -J -R -C "0,$next" "$@"; }
session -M gen-first.iso -o gen-merged.part second
cat gen-first.iso gen-merged.part >gen-replaced.iso
session -o gen-alone.part second # nothing of the first session kept
cat gen-first.iso gen-alone.part >gen-dropped.iso
mkdir -p third
printf 'x' >third/added.txt
session -M gen-first.iso -o gen-added.part third
cat gen-first.iso gen-added.part >gen-added.iso
quiet xorriso -as mkisofs -J -R -C "0,$next" -M gen-first.iso -o xorriso-mkisofs.part third
cat gen-first.iso xorriso-mkisofs.part >xorriso-mkisofs-added.iso
rm -f ./*.part

# More sessions than a disc holds: the first removes a file.
first xorriso-many.iso
quiet xorriso -dev xorriso-many.iso -rm /docs/secret.bin -- -commit
for i in $(seq 1 100); do
    quiet xorriso -dev xorriso-many.iso -map first/a.txt "/f$i" -commit
done
