#!/usr/bin/env bash
# The DLL must be PE32 i386 (x86) or PE32+ x86-64 (x64), export exactly the
# names of its .def file, undecorated, and import nothing but the four system
# DLLs. Each architecture's file is read with its own binutils.
# usage: check_dll_tables.sh x86|x64 DLL DEF
set -euo pipefail
arch=$1 dll=$2 def=$3
case $arch in
x86) objdump=i686-w64-mingw32-objdump magic='010b	(PE32)' format=pei-i386 ;;
x64) objdump=x86_64-w64-mingw32-objdump magic='020b	(PE32+)' format=pei-x86-64 ;;
*) echo "unknown architecture $arch" && exit 2 ;;
esac
dump=$("$objdump" -p "$dll") || { echo "$objdump cannot read $dll as $format"; exit 1; }
fail=0
grep -q "file format $format\$" <<<"$dump" || { echo "not $format"; fail=1; }
grep -qP "^Magic\t+\Q$magic\E\$" <<<"$dump" || { echo "optional header magic is not $magic"; fail=1; }

want=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF{print $1}' | sort)
have=$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF;next} t&&!NF{t=0}' <<<"$dump" | sort)
if [ "$want" != "$have" ]; then
    echo "exports differ: want [$want] have [$have]"
    fail=1
fi

imports=$(awk '/DLL Name:/{print toupper($3)}' <<<"$dump" | sort -u)
[ -n "$imports" ] || { echo "no import table read"; fail=1; }
for dllname in $imports; do
    case $dllname in
    KERNEL32.DLL | ADVAPI32.DLL | USER32.DLL | MSVCRT.DLL) ;;
    *) echo "unexpected import: $dllname" && fail=1 ;;
    esac
done
echo "$arch $(grep -m1 '^Magic' <<<"$dump" | tr -s '\t' ' ')"
echo "exports: $(echo $have)"
echo "imports: $(echo $imports)"
exit $fail
