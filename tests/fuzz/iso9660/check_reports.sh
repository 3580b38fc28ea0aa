#!/usr/bin/env bash
# Lists every corpus image natively (under the sanitizers in the fuzz build)
# and checks each report: well-formed XML, and the exit code and elements
# its kind asks for.
set -u
# shellcheck source=../../support/corpus_report_checks.sh
source "$(dirname "$0")/../../support/corpus_report_checks.sh"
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
    check_corpus_report "$name" "$rc" "$tmp" || status=1
    if [ "$rc" != 2 ] && ! xmllint --noout "$tmp" 2>/dev/null; then
        echo "FAIL: $name: report is not well-formed XML"
        status=1
    fi
done
exit $status
