#!/usr/bin/env bash
# Prints the families' summary lines and fails unless every family reported
# and none broke its invariant. A failed test runs once more and appends its
# lines again: a family's last line is the one that counts.
# usage: check_summary.sh SUMMARY_FILE
set -u
summary=$1
families="nothing-lost disk-full decoder-faults load start-stop bad-configuration bad-names
hostile-images hostile-folder silent crash-points"
[ -f "$summary" ] && cat "$summary"
status=0
for family in $families; do
    line=$(grep -F "reliability[$family]:" "$summary" 2>/dev/null | tail -n 1)
    if [ -z "$line" ]; then
        echo "FAIL: reliability[$family] gave no summary (its program did not finish)"
        status=1
    elif [[ "$line" == *"-- FAILED"* ]]; then
        echo "FAIL: reliability[$family] broke its invariant"
        status=1
    fi
done
exit $status
