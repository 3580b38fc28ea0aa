#!/usr/bin/env bash
# The reports the page tests show: the demo disc and an unreadable image as
# the decoder reports them, beside the stored reports of this folder.
# usage: make_reports.sh WINE_RUN PREFIX DECODER DEMO_DISC LOOPED_IMAGE STORED_REPORTS OUT
set -euo pipefail
wine_run=$1 prefix=$2 decoder=$3 demo_disc=$4 looped=$5 stored=$6 out=$7
rm -rf "$out"
mkdir -p "$out"
xorriso -as mkisofs -J -R -V CDAUDIT_DEMO -o "$out/CAP0001F.ISO" "$demo_disc" >/dev/null 2>&1
head -c $((64 * 2048)) /dev/zero >"$out/CAP0005F.ISO"
cp "$looped" "$out/CAP0006F.ISO"
decode() { # IMAGE EXPECTED_EXIT_CODE
    local rc=0
    (cd "$out" && "$wine_run" --prefix "$prefix" "$decoder" "$1,$1.xml,E" </dev/null) || rc=$?
    if [ "$rc" != "$2" ]; then
        echo "the decoder ended with $rc on $1, not $2" >&2
        exit 1
    fi
    rm "$out/$1"
}
decode CAP0001F.ISO 0
decode CAP0005F.ISO 2 # no volume: the bad-image document
decode CAP0006F.ISO 3 # a listing cut short, and marked so
cp "$stored"/*.xml "$out/"
ls "$out"
