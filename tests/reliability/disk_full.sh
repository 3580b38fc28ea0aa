#!/usr/bin/env bash
# Mounts a small tmpfs, maps a Wine drive letter to it and runs the disk-full
# program with its capture folder there. Needs root (mount); without it the
# family fails, loudly, instead of passing untested.
# usage: disk_full.sh WINE_RUN PREFIX TEST_PROGRAM
set -euo pipefail
wine_run=$1
prefix=$2
program=$3

work=$(mktemp -d /tmp/cdaudit-full.XXXXXX)
link=
mounted=
cleanup() {
    [ -n "$link" ] && rm -f "$link"
    [ -n "$mounted" ] && { umount "$mounted" || echo "could not unmount $mounted" >&2; }
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    echo "reliability[disk-full]: NOT RUN: $* -- FAILED"
    exit 1
}

"$wine_run" --prefix "$prefix" "$program" --gtest_list_tests >/dev/null 2>&1 ||
    fail "the test program does not run under Wine"

# Start-up wants 700 MiB free; a little more, so the captures fit beside it.
mkdir -p "$work/full"
mount -t tmpfs -o size=$((700 * 1048576 + 2048 * 4096)) cdaudit-full "$work/full" ||
    fail "mounting a tmpfs was refused (needs root); disk-full handling is NOT tested"
mounted=$work/full

for letter in r q p o n m; do
    candidate=$prefix/dosdevices/$letter:
    if [ ! -e "$candidate" ] && [ ! -L "$candidate" ]; then
        ln -s "$work/full" "$candidate"
        link=$candidate
        break
    fi
done
[ -n "$link" ] || fail "no free drive letter in $prefix/dosdevices"

# A disc whose listing is far larger than one page: 300 files.
mkdir -p "$work/tree/files"
for n in $(seq 1 300); do printf '%d' "$n" >"$work/tree/files/document-$n.txt"; done
genisoimage -quiet -J -R -V MANY_FILES -o "$work/many.iso" "$work/tree" ||
    fail "genisoimage could not make the test image"
image="Z:$(echo "$work/many.iso" | tr / '\\')"

CDAUDIT_FULL_DRIVE=$letter CDAUDIT_IMAGE=$image \
    "$wine_run" --prefix "$prefix" "$program" --gtest_color=no
