#!/usr/bin/env bash
# Builds lld_link_host.c the way an MSVC-style toolchain does (clang for the
# *-windows-msvc target, lld-link; /SAFESEH on x86) against cdaudit.lib and a
# kernel32 import library made here, then runs it beside cdaudit.dll.
# usage: lld_link_host.sh x86|x64 WINE_RUN PREFIX SOURCE INCLUDE CDAUDIT_LIB DLL_FOLDER
set -euo pipefail
arch=$1 wine_run=$2 prefix=$3 source=$4 include=$5 lib=$6 bin=$7
llvm=/usr/lib/llvm-14/bin
case $arch in
x86) target=i686-pc-windows-msvc machine=i386 link=(/machine:x86 /safeseh) ;;
x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 link=(/machine:x64) ;;
*) echo "unknown architecture $arch" && exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The kernel32 functions the host calls, by their x86 stdcall names (x64 has
# no decoration: the sizes go).
functions=(GetStdHandle@4 WriteFile@20 GetLastError@0 SetLastError@4 ExitProcess@4)
[ "$arch" = x86 ] || functions=("${functions[@]%@*}")
printf '%s\n' 'LIBRARY kernel32.dll' EXPORTS "${functions[@]}" >"$work/kernel32.def"
"$llvm/llvm-dlltool" -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang --target="$target" -O2 -Wall -Wextra -Werror -I "$include" -c "$source" -o "$work/host.obj"
exe=$bin/lld_link_host.exe
"$llvm/lld-link" /nologo "${link[@]}" /subsystem:console /entry:HostEntry /nodefaultlib \
    "$work/host.obj" "$work/kernel32.lib" "$lib" /out:"$exe"
"$wine_run" --prefix "$prefix" "$exe"
