#!/usr/bin/env bash
# Replays the fuzz corpora, and damaged variants of them, through the real
# MORVO.exe under Wine. Each image must end, within the time limit, with a
# well-formed report: a listing or the bad-image document.
# usage: hostile_images.sh WINE_RUN PREFIX REPLAY DECODER SUMMARY WORK CORPUS_DIR...
set -uo pipefail
wine_run=$1 prefix=$2 replay=$3 decoder=$4 summary=$5 work=$6
shift 6
limit_ms=20000

rm -rf "$work"
mkdir -p "$work/images"
seeds=0
images=()
for corpus in "$@"; do
    for image in "$corpus"/*; do
        [ -f "$image" ] && images+=("$image") && seeds=$((seeds + 1))
    done
done
mutants=$(python3 "$(dirname "$0")/make_mutants.py" "$work/images" "${images[@]}") || {
    echo "reliability[hostile-images]: NOT RUN: the damaged images could not be made -- FAILED" |
        tee -a "$summary"
    exit 1
}

winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
"$wine_run" --prefix "$prefix" "$replay" "$(winpath "$decoder")" "$(winpath "$work/images")" \
    "$limit_ms" "$(winpath "$work/manifest")" </dev/null

status=0
total=0 listings=0 bad_image=0 slow=0 crashed=0 malformed=0 slowest=0
declaration='<?xml version="1.0" encoding="utf-8" ?>'
while read -r name code ms; do
    ms=${ms%$'\r'} # the manifest is written with CR LF line ends
    total=$((total + 1))
    [ "$ms" -gt "$slowest" ] && slowest=$ms
    report=$work/images/$name.xml
    case $code in
    0 | 2 | 3 | 7) ;; # 7: listed whole, with unlisted data
    timeout)
        echo "FAIL: $name: MORVO.exe still ran after $limit_ms ms"
        slow=$((slow + 1)) status=1
        continue
        ;;
    *)
        echo "FAIL: $name: MORVO.exe ended with code $code"
        crashed=$((crashed + 1)) status=1
        continue
        ;;
    esac
    if [ "$(head -c 39 "$report" 2>/dev/null)" != "$declaration" ] ||
        ! xmllint --noout "$report" 2>/dev/null; then
        echo "FAIL: $name: the report is missing or not well-formed XML (exit code $code)"
        malformed=$((malformed + 1)) status=1
    elif grep -q 'BAD ISO FILE' "$report"; then
        bad_image=$((bad_image + 1))
    else
        listings=$((listings + 1))
    fi
done <"$work/manifest"
[ "$total" -eq $((seeds + mutants)) ] || {
    echo "FAIL: $total of $((seeds + mutants)) images were replayed"
    status=1
}

verdict=
[ $status -eq 0 ] || verdict=" -- FAILED"
echo "reliability[hostile-images]: $total images ($seeds corpus images, $mutants damaged" \
    "variants) through MORVO.exe under Wine: well-formed listing $listings, bad-image" \
    "document $bad_image, malformed or missing $malformed, over the ${limit_ms} ms limit" \
    "$slow, crashed $crashed; slowest ${slowest} ms$verdict" | tee -a "$summary"
exit $status
