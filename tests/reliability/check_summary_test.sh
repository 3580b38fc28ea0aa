#!/usr/bin/env bash
# The summary check against made-up summary files: a family's last line is what
# counts, since a failed test runs once more and appends its lines again.
# usage: check_summary_test.sh CHECK_SUMMARY
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
families="nothing-lost disk-full decoder-faults load start-stop bad-configuration bad-names
hostile-images hostile-folder silent crash-points"
whole() { for f in $families; do echo "reliability[$f]: figures"; done; }
failures=0
expect() { # WANT WHAT FILE
    bash "$check" "$3" >/dev/null 2>&1
    local got=$?
    if [ "$got" -ne "$1" ]; then
        echo "FAIL: $2: exit $got, expected $1"
        failures=$((failures + 1))
    else
        echo "ok: $2"
    fi
}
whole >"$work/all"
expect 0 "every family reported" "$work/all"
{ echo "reliability[load]: figures -- FAILED"; whole; } >"$work/rerun-passed"
expect 0 "a family that failed, then passed when run again" "$work/rerun-passed"
{ whole; echo "reliability[load]: figures -- FAILED"; } >"$work/rerun-failed"
expect 1 "a family whose last run failed" "$work/rerun-failed"
whole | grep -v "crash-points" >"$work/missing"
expect 1 "a family that gave no line" "$work/missing"
expect 1 "no summary at all" "$work/none"
[ "$failures" -eq 0 ]
