#!/usr/bin/env bash
# Lists every corpus image natively (under the sanitizers in the fuzz build)
# and checks the report: well-formed XML, and the exit code its kind asks
# for: images made by tools list completely (0), damaged ones ("hostile-")
# give a partial listing (3) or no volume (2); a whole volume beside damaged
# partition tables ("table-") lists completely, the data those tables would
# have named unlisted (7) when it holds any.
set -u
lister=$1
corpus=$2
status=0
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
for image in "$corpus"/*; do
    name=$(basename "$image")
    printf '<?xml version="1.0" encoding="utf-8" ?>' >"$tmp"
    "$lister" "$image" >>"$tmp"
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
    grep -q '^<directory name="INCOMPLETE LISTING: [a-z]' "$tmp" 2>/dev/null && marked=1
    if [ "$rc" = 3 ] && [ $marked = 0 ]; then
        echo "FAIL: $name: partial listing without the incomplete-listing element"
        status=1
    elif [ "$rc" != 3 ] && [ $marked = 1 ]; then
        echo "FAIL: $name: incomplete-listing element in a report with exit code $rc"
        status=1
    fi
    # Unlisted data is reported when the listing is whole, and only then.
    unlisted=0
    grep -q '^<directory name="UNLISTED DATA: [0-9]* bytes in [0-9]* ranges"' "$tmp" 2>/dev/null &&
        unlisted=1
    if [ "$rc" = 7 ] && [ $unlisted = 0 ]; then
        echo "FAIL: $name: exit code 7 without the unlisted-data element"
        status=1
    elif [ "$rc" = 0 ] && [ $unlisted = 1 ]; then
        echo "FAIL: $name: unlisted-data element in a report with exit code 0"
        status=1
    fi
    if [ "$rc" != 2 ] && ! xmllint --noout "$tmp" 2>/dev/null; then
        echo "FAIL: $name: report is not well-formed XML"
        status=1
    fi
done
exit $status
