#!/usr/bin/env bash
# Checks with an XML parser that the reports the unit tests left behind are
# well formed. usage: check_wellformed.sh DIR NAME...
set -u
dir=$1
shift
status=0
for name in "$@"; do
    if [ ! -s "$dir/$name" ]; then
        echo "missing: $dir/$name"
        status=1
    elif ! xmllint --noout "$dir/$name"; then
        echo "not well formed: $name"
        status=1
    else
        echo "well formed: $name"
    fi
done
exit $status
