#!/usr/bin/env bash
# Prepares two real file systems and maps Wine drive letters to them:
#  - a tmpfs with exactly 734,003,200 bytes free (tmpfs counts 4,096-byte pages);
#  - an ext4 image whose reserved blocks leave users less than that while the
#    drive as a whole has more.
# Then runs the test program on them. Needs root (mount); without it, it fails.
# usage: free_space_threshold.sh WINE_RUN PREFIX TEST_PROGRAM
set -euo pipefail
wine_run=$1
prefix=$2
program=$3

threshold=734003200
page=4096
work=$(mktemp -d /tmp/cdaudit-space.XXXXXX)
links=()
mounts=()

cleanup() {
    for link in "${links[@]}"; do rm -f "$link"; done
    for mount in "${mounts[@]}"; do umount "$mount" || echo "could not unmount $mount" >&2; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The prefix (and its dosdevices folder) exists once Wine has run in it.
"$wine_run" --prefix "$prefix" "$program" --gtest_list_tests >/dev/null 2>&1 ||
    fail "the test program does not run under Wine"

free_bytes() { echo $(($(stat -f -c '%a * %S' "$1"))); }
total_free_bytes() { echo $(($(stat -f -c '%f * %S' "$1"))); }

# Maps the first drive letter no one has mapped to folder $1 and leaves the
# letter in $mapped (not echoed: the links list must grow in this shell).
map_drive() {
    for mapped in t u v w x y; do
        local link=$prefix/dosdevices/$mapped:
        if [ ! -e "$link" ] && [ ! -L "$link" ]; then
            ln -s "$1" "$link"
            links+=("$link")
            return
        fi
    done
    fail "no free drive letter in $prefix/dosdevices"
}

# tmpfs: 16 pages more than the threshold, then 16 pages of filler.
tmp_mount=$work/threshold
mkdir -p "$tmp_mount"
mount -t tmpfs -o size=$((threshold + 16 * page)) cdaudit-threshold "$tmp_mount" ||
    fail "mounting a tmpfs was refused (needs root); the free-space threshold is NOT tested"
mounts+=("$tmp_mount")
mkdir "$tmp_mount/captures"
head -c $((16 * page)) /dev/zero >"$tmp_mount/filler"
have=$(free_bytes "$tmp_mount")
[ "$have" -eq "$threshold" ] || fail "tmpfs has $have bytes free, wanted $threshold"
map_drive "$tmp_mount"
threshold_letter=$mapped

# ext4 with half its blocks reserved: about 1 GB free in all, about 0.5 GB for users.
image=$work/quota.img
quota_mount=$work/quota
mkdir -p "$quota_mount"
truncate -s 1200M "$image"
mkfs.ext4 -q -F -m 50 -O ^has_journal "$image" || fail "mkfs.ext4 failed"
mount -o loop "$image" "$quota_mount" ||
    fail "loop-mounting an ext4 image was refused (needs root); the user's share is NOT tested"
mounts+=("$quota_mount")
mkdir "$quota_mount/captures"
[ "$(free_bytes "$quota_mount")" -lt "$threshold" ] || fail "ext4 image leaves users too much"
[ "$(total_free_bytes "$quota_mount")" -ge "$threshold" ] || fail "ext4 image is too small"
map_drive "$quota_mount"
quota_letter=$mapped

echo "threshold drive $threshold_letter: ($(free_bytes "$tmp_mount") bytes free)," \
    "quota drive $quota_letter: ($(free_bytes "$quota_mount") for users of" \
    "$(total_free_bytes "$quota_mount") free)"
CDAUDIT_THRESHOLD_DRIVE=$threshold_letter CDAUDIT_QUOTA_DRIVE=$quota_letter \
    "$wine_run" --prefix "$prefix" "$program" --gtest_color=no
