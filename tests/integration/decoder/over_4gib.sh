#!/usr/bin/env bash
# A multi-extent file of 4.1 GiB, and a second session whose directories lie
# past 4 GiB in the image: MORVO.exe under Wine must sum the extents and read
# at 64-bit offsets. The image (about 4.2 GB on disk) is made once, compared
# with bsdtar's listing and deleted.
set -euo pipefail
wine_run=$1 prefix=$2 decoder=$3 work=$4
rm -rf "$work"
mkdir -p "$work/tree" "$work/tree2"
trap 'rm -rf "$work"' EXIT
start=$SECONDS
truncate -s 4200M "$work/tree/huge.bin"
printf 'small\n' >"$work/tree/small.txt"
printf 'later\n' >"$work/tree2/later.txt"
xorriso -as mkisofs -quiet -iso-level 3 -R -J -o "$work/BIG.ISO" "$work/tree" >/dev/null 2>&1
xorriso -dev "$work/BIG.ISO" -map "$work/tree2" /second -commit >/dev/null 2>&1
echo "image made in $((SECONDS - start)) s"
python3 - "$work/BIG.ISO" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(16 * 2048 + 158)
    root = struct.unpack("<I", f.read(4))[0] * 2048
if root < 2**32:
    sys.exit(f"root directory at {root}: the image does not test 64-bit offsets")
PY
(cd "$work" && "$wine_run" --prefix "$prefix" "$decoder" "BIG.ISO,BIG.ISO.xml,E" </dev/null)
xmllint --noout "$work/BIG.ISO.xml"
python3 - "$work/BIG.ISO.xml" "$work/BIG.ISO" <<'PY'
import subprocess, sys
import xml.etree.ElementTree as ET
ours = set()
for d in ET.parse(sys.argv[1]).getroot().iter("directory"):
    for f in d.iter("file"):
        ours.add(((d.get("name").strip("\\") + "/" + f.get("name")).lstrip("/"), int(f.get("size"))))
peer = set()
for line in subprocess.run(["bsdtar", "-tvf", sys.argv[2]], check=True, capture_output=True,
                           text=True).stdout.splitlines():
    fields = line.split(None, 8)
    if line.startswith("-"):
        peer.add((fields[8], int(fields[4])))
expected = {("huge.bin", 4200 * 2**20), ("small.txt", 6), ("second/later.txt", 6)}
if ours != peer or ours != expected:
    sys.exit(f"ours {sorted(ours)} bsdtar {sorted(peer)}")
PY
echo "passed in $((SECONDS - start)) s"
