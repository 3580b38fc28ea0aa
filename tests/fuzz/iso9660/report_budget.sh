#!/usr/bin/env bash
# The report budget through the native lister on an image genisoimage makes:
# without a budget given the listing is whole; with a small one the report
# stays within it, is well-formed, lists the whole listing's beginning up to a
# directory's end, names the reason and gives the partial exit code.
set -u
lister=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/one" "$work/tree/two"
for n in $(seq 1 300); do
    echo "$n" >"$work/tree/one/file-$n.txt"
    echo "$n" >"$work/tree/two/other-$n.txt"
done
genisoimage -quiet -J -R -o "$work/image.iso" "$work/tree" 2>/dev/null || {
    echo "FAIL: genisoimage"
    exit 1
}
status=0
"$lister" "$work/image.iso" >"$work/whole.xml"
rc=$?
if [ "$rc" != 0 ] || grep -q 'INCOMPLETE LISTING' "$work/whole.xml"; then
    echo "FAIL: without a budget given: exit code $rc or marked incomplete"
    status=1
fi
whole=$(stat -c %s "$work/whole.xml")
marker='<directory name="INCOMPLETE LISTING: report budget" time="0000-00-00 00:00:00">'
# Budgets: cut in the first directory, in the second, and just short of whole.
for budget in 6000 24000 $((whole + 4096 - 100)); do
    "$lister" --report-budget "$budget" "$work/image.iso" >"$work/cut.xml"
    rc=$?
    size=$(stat -c %s "$work/cut.xml")
    listed=$(grep -n -F "$marker" "$work/cut.xml" | cut -d: -f1)
    if [ "$rc" != 3 ] || [ "$size" -gt "$budget" ] || [ -z "$listed" ]; then
        echo "FAIL: budget $budget: exit code $rc, $size bytes, marker line '${listed}'"
        status=1
        continue
    fi
    if ! xmllint --noout "$work/cut.xml" 2>/dev/null; then
        echo "FAIL: budget $budget: not well-formed XML"
        status=1
    fi
    # Up to the line before the cut directory's end, the whole listing's lines.
    keep=$((listed - 2))
    if ! cmp -s <(head -n "$keep" "$work/cut.xml") <(head -n "$keep" "$work/whole.xml") ||
        [ "$(sed -n "$((listed - 1))p" "$work/cut.xml")" != "</directory>" ]; then
        echo "FAIL: budget $budget: the listed part is not the whole listing's beginning"
        status=1
    fi
    echo "budget $budget: $size of $whole bytes listed, exit code $rc"
done
exit $status
