#!/usr/bin/env bash
# Runs the demo and checks what it printed: both reports, whole and well
# formed, naming drive E, and a clean end.
# usage: check_demo.sh DEMO_RUN BUILD_DIR PREFIX x86|x64
set -uo pipefail
demo_run=$1 build=$2 prefix=$3 arch=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bash "$demo_run" "$build" "$prefix" >"$out/demo.log" 2>&1
status=$?
cat "$out/demo.log"
# shellcheck source=tests/integration/checks.sh
source "$(dirname "$0")/../checks.sh"
has() { grep -qF -- "$1" "$out/demo.log"; }
count_is() { [ "$(grep -cF -- "$2" "$out/demo.log")" = "$1" ]; }

check "demo-run exits 0 (it exited $status)" [ "$status" = 0 ]
for file in bin/$arch/cdaudit.dll bin/$arch/MORVO.exe bin/$arch/morvo-host.exe \
    bin/$arch/morvo-burn.exe include/cdaudit.h lib/$arch/cdaudit.dll.a lib/$arch/cdaudit.lib; do
    check "the install lays out $file" grep -qx -- "  $file" "$out/demo.log"
done
check "the demo installs its package" grep -qE "^  /.*/cdaudit-[0-9.]+-$arch\.msi\$" "$out/demo.log"
check "the package sets Software" has "    Software    REG_SZ    C:\Program Files\Ostrel\Harlune\bin\\$arch"
case $arch in
x86) check "the demo ran in a 32-bit prefix" has "(win32, the x86 build)" ;;
x64) check "the demo ran in a 64-bit prefix" has "(win64, the x64 build)" ;;
esac
check "the data disc is notified" has "status 0 (report made) CAP0001F.ISO.xml"
check "the audio disc is notified" has "status 0 (report made) CAP0002T01.RAW.xml"
check "the volume name" has '<VolumeIdentifier param="CDAUDIT_DEMO" />'
check "the subfolder" has '<directory name="\Projects\2024" time="'
check "the non-ASCII name, as UTF-8" has '<file name="Übersicht.txt" size="23" time="'
check "the ampersand escaped" has '<file name="Budget &amp; plans.txt" size="13" time="'
check "the Joliet long name" has '<file name="Q4 figures (draft).txt" size="26" time="'
check "the audio directory" has '<directory name="Audio or raw data" time="'
check "the third track" has '<file name="Track03" size="'
check "both reports name drive E" count_is 2 '<drive name="E"/>'
check "the host stops after two notifications" has "stopped (count reached) after 2 notification(s)"
check "the driver is removed and Wine ended" has "driver removed, Wine server of"
page=$(sed -n 's/^  page of both reports: //p' "$out/demo.log")
check "the page's path is printed" [ -n "$page" ]
two_sections() { [ -f "$page" ] && [ "$(grep -c '<section class="report"' "$page")" = 2 ]; }
check "the page shows both reports" two_sections
check "the page shows the non-ASCII name" grep -qF 'Übersicht.txt' "$page"
check "the page shows the third track" grep -qF '<bdi>Track03</bdi>' "$page"

# Each report as the host printed it: its byte count and XML well-formedness.
for name in CAP0001F.ISO.xml CAP0002T01.RAW.xml; do
    header=$(grep -m1 -F -- "--- $name, " "$out/demo.log")
    bytes=${header##*, }
    bytes=${bytes% bytes}
    awk -v start="--- $name, " -v stop="--- end of $name" '
        index($0, stop) == 1 { inside = 0 }
        inside { print }
        index($0, start) == 1 { inside = 1 }' "$out/demo.log" >"$out/$name"
    # Reports end in a line break, so the host adds none before its end line.
    check "$name has the $bytes bytes the host announced" [ "$(wc -c <"$out/$name")" = "$bytes" ]
    check "$name is well formed" xmllint --noout "$out/$name"
done

if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "demo checked"
