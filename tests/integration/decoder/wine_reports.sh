#!/usr/bin/env bash
# Runs MORVO.exe under Wine on every corpus image, in a capture folder as its
# current directory, and checks each report with xmllint and the exit code.
set -u
wine_run=$1 prefix=$2 decoder=$3 corpus=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
status=0
for image in "$corpus"/*; do
    name=$(basename "$image")
    cp "$image" "$work/$name"
    (cd "$work" && "$wine_run" --prefix "$prefix" "$decoder" "$name,$name.xml,E" </dev/null)
    rc=$?
    case $name in
    tool-*) want="0" ;;
    table-*) want="0 7" ;;
    hostile-*) want="2 3 7" ;;
    *) want="0 2 3 7" ;;
    esac
    if [[ " $want " != *" $rc "* ]]; then
        echo "FAIL: $name: exit code $rc, expected one of: $want"
        status=1
    fi
    # A partial listing says so in the report, and only a partial one does.
    marked=0
    grep -q '^<directory name="INCOMPLETE LISTING: [a-z]' "$work/$name.xml" 2>/dev/null && marked=1
    if [ "$rc" = 3 ] && [ $marked = 0 ]; then
        echo "FAIL: $name: partial listing without the incomplete-listing element"
        status=1
    elif [ "$rc" != 3 ] && [ $marked = 1 ]; then
        echo "FAIL: $name: incomplete-listing element in a report with exit code $rc"
        status=1
    fi
    # Unlisted data is reported when the listing is whole, and only then.
    unlisted=0
    grep -q '^<directory name="UNLISTED DATA: [0-9]* bytes in [0-9]* ranges"' "$work/$name.xml" \
        2>/dev/null && unlisted=1
    if [ "$rc" = 7 ] && [ $unlisted = 0 ]; then
        echo "FAIL: $name: exit code 7 without the unlisted-data element"
        status=1
    elif [ "$rc" = 0 ] && [ $unlisted = 1 ]; then
        echo "FAIL: $name: unlisted-data element in a report with exit code 0"
        status=1
    fi
    if ! xmllint --noout "$work/$name.xml"; then
        echo "FAIL: $name: report missing or not well-formed"
        status=1
    elif [ "$(head -c 39 "$work/$name.xml")" != '<?xml version="1.0" encoding="utf-8" ?>' ]; then
        echo "FAIL: $name: report does not start with the declaration"
        status=1
    fi
done
exit $status
