#!/usr/bin/env bash
# The DLL must be PE32 i386, export exactly the names of its .def file, and
# import nothing but the four system DLLs.
set -euo pipefail
dll=$1
def=$2
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail=0
grep -q 'file format pei-i386' <<<"$(i686-w64-mingw32-objdump -f "$dll")" || { echo "not PE32 i386"; fail=1; }

want=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF{print $1}' | sort)
have=$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF;next} t&&!NF{t=0}' <<<"$dump" | sort)
if [ "$want" != "$have" ]; then
    echo "exports differ: want [$want] have [$have]"
    fail=1
fi

imports=$(awk '/DLL Name:/{print toupper($3)}' <<<"$dump" | sort -u)
for dllname in $imports; do
    case $dllname in
        KERNEL32.DLL | ADVAPI32.DLL | USER32.DLL | MSVCRT.DLL) ;;
        *) echo "unexpected import: $dllname"; fail=1 ;;
    esac
done
echo "exports: $(echo $have)"
echo "imports: $(echo $imports)"
exit $fail
