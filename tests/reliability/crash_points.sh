#!/usr/bin/env bash
# Makes the family's disc image with genisoimage (a few directories and files,
# so the decoder has some work to be killed in; a bridge disc, so that its UDF
# listing's spool file is among what a kill can leave) and runs the program.
# usage: crash_points.sh WINE_RUN PREFIX TEST_PROGRAM
set -euo pipefail
wine_run=$1
prefix=$2
program=$3
work=$(mktemp -d /tmp/cdaudit-crash.XXXXXX)
trap 'rm -rf "$work"' EXIT
for d in $(seq 1 20); do
    mkdir -p "$work/tree/dir$d"
    for f in $(seq 1 20); do echo "file $d $f" > "$work/tree/dir$d/file$f.txt"; done
done
genisoimage -quiet -J -R -udf -o "$work/capture.iso" "$work/tree"
status=0
CRASH_POINTS_IMAGE="$work/capture.iso" "$wine_run" --prefix "$prefix" "$program" --gtest_color=no ||
    status=$?

# Under Wine a host killed inside CreateProcess can leave the new process
# stuck before it becomes a Windows process (no job or snapshot sees it; it
# never runs the decoder). It would hold the test's output open, so those of
# this run (images named CAPdddd.ISO, started from this build's folder) end here.
bin=$(dirname "$program")
windows_bin="Z:${bin//\//\\}"
stuck=0
for dir in /proc/[0-9]*; do
    cmdline=$( { tr '\0' ' ' < "$dir/cmdline"; } 2>/dev/null) || continue
    case "$cmdline" in
    *"$windows_bin\\MORVO.exe CAP"[0-9][0-9][0-9][0-9].ISO,*)
        if [ "$(awk '/^PPid:/ { print $2 }' "$dir/status" 2>/dev/null)" = 1 ]; then
            kill -9 "${dir#/proc/}" 2>/dev/null && stuck=$((stuck + 1))
        fi ;;
    esac
done
echo "crash-points: decoder processes left stuck in Wine's process creation and ended: $stuck"
exit $status
