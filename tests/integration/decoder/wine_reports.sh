#!/usr/bin/env bash
# Runs MORVO.exe under Wine on every corpus image, in a capture folder as its
# current directory, and checks each report with xmllint and the exit code.
set -u
# shellcheck source=../../support/corpus_report_checks.sh
source "$(dirname "$0")/../../support/corpus_report_checks.sh"
wine_run=$1 prefix=$2 decoder=$3 corpus=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
status=0
for image in "$corpus"/*; do
    name=$(basename "$image")
    cp "$image" "$work/$name"
    (cd "$work" && "$wine_run" --prefix "$prefix" "$decoder" "$name,$name.xml,E" </dev/null)
    rc=$?
    check_corpus_report "$name" "$rc" "$work/$name.xml" || status=1
    if ! xmllint --noout "$work/$name.xml"; then
        echo "FAIL: $name: report missing or not well-formed"
        status=1
    elif [ "$(head -c 39 "$work/$name.xml")" != '<?xml version="1.0" encoding="utf-8" ?>' ]; then
        echo "FAIL: $name: report does not start with the declaration"
        status=1
    fi
done
exit $status
