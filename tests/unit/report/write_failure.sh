#!/usr/bin/env bash
# Runs a test program with writes limited to 64 KiB per file. The wineserver is
# started first, outside the limit, so that only the program's own writes meet it.
# usage: write_failure.sh WINE_RUN PREFIX PROGRAM
set -eu
wine_run=$1 prefix=$2 program=$3
"$wine_run" --prefix "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -p5 >/dev/null 2>&1 || true
trap '' XFSZ
ulimit -f 64
exec "$wine_run" --prefix "$prefix" "$program" --gtest_color=no
