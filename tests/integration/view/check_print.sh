#!/usr/bin/env bash
# A report of 20,000 files in 100 folders, shown by morvo-host from where it
# lies and printed to PDF by headless Chromium: every file name and folder
# must be in the printed text, though on screen most folders start closed.
# usage: check_print.sh WINE_RUN PREFIX MORVO_HOST WORK_DIR
set -euo pipefail
wine_run=$1 prefix=$2 host=$3 work=$4
command -v chromium >/dev/null && command -v pdftotext >/dev/null || {
    echo "chromium or pdftotext is missing: run scripts/setup"
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
python3 - "$work/CAP0001F.ISO.xml" <<'PY'
import sys
t = "2024-03-05 14:07:09"
lines = ['<?xml version="1.0" encoding="utf-8" ?><ISOXML>', "<ISOHeader>",
         '<VolumeIdentifier param="PRINTED" />',
         f'<VolumeCreationDateAndTime param="{t}" />',
         f'<VolumeModificationDateAndTime param="{t}" />', "</ISOHeader>", "<dir>"]
for d in range(100):
    lines.append(f'<directory name="\\dept{d:03}\\box{d % 7}" time="{t}">')
    for f in range(200):
        lines.append(f'<file name="doc{d * 200 + f:05}.pdf" size="{f * 37}" time="{t}"/>')
    lines.append("</directory>")
lines += ["</dir>", "<destination>", '<drive name="E"/>', "</destination>", "</ISOXML>", ""]
open(sys.argv[1], "w", newline="\n").write("\n".join(lines))
PY
"$wine_run" --prefix "$prefix" "$host" view "Z:$work/CAP0001F.ISO.xml" --out "Z:$work/page.html" \
    </dev/null
grep -q "not in the form" "$work/page.html" && {
    echo "FAIL: the generated report is not in the writers' form"
    exit 1
}
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
timeout 300 chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --user-data-dir="$profile" --no-pdf-header-footer --print-to-pdf="$work/page.pdf" \
    "file://$work/page.html" 2>/dev/null
pdftotext -layout "$work/page.pdf" "$work/page.txt"
python3 - "$work/page.txt" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
files = set(re.findall(r"doc\d{5}\.pdf", text))
folders = set(re.findall(r"\\dept\d{3}\\box\d", text))
missing = [f"doc{i:05}.pdf" for i in range(20000) if f"doc{i:05}.pdf" not in files]
missing += [f"\\dept{d:03}\\box{d % 7}" for d in range(100) if f"\\dept{d:03}\\box{d % 7}" not in folders]
pages = text.count("\f")
print(f"{len(files)} of 20000 files and {len(folders)} of 100 folders printed on {pages} pages")
if missing:
    print("FAIL: not printed:", ", ".join(missing[:10]), "..." if len(missing) > 10 else "")
    sys.exit(1)
PY
