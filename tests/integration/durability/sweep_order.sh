#!/usr/bin/env bash
# Shows the order in which a sweep makes its reports durable: under strace,
# each report's temporary file is flushed (fsync) and renamed to the report's
# name before the capture it describes is unlinked. Wine's server does the
# renames and unlinks, the client processes (host and MORVO.exe) the fsync,
# so both are traced and their lines merged by time.
# usage: sweep_order.sh WINE_RUN PREFIX TEST_PROGRAM
set -euo pipefail
wine_run=$1
prefix=$2
program=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
work=$(mktemp -d)
folder=$prefix/drive_c/cdaudit-sweep-order
strace_pid=
cleanup() {
    if [ -n "$strace_pid" ]; then kill "$strace_pid" 2>/dev/null || true; wait "$strace_pid" 2>/dev/null || true; fi
    rm -rf "$work" "$folder"
}
trap cleanup EXIT

rm -rf "$folder"
mkdir -p "$folder" "$work/tree/docs"
echo "a file on the disc" > "$work/tree/docs/readme.txt"
genisoimage -quiet -J -o "$folder/CAP0001F.ISO" "$work/tree"
head -c 4096 /dev/zero > "$folder/Track01.RAW"

# The prefix's server, kept up for the trace (a running one stays as it is);
# its working directory is the server folder named after the prefix's device
# and inode.
wineserver -p30 >/dev/null 2>&1 || true
"$wine_run" --prefix "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
suffix=server-$(printf '%x' "$(stat -c %d "$prefix")")-$(printf '%x' "$(stat -c %i "$prefix")")
server=
for pid in $(pgrep wineserver || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
    */"$suffix") server=$pid ;;
    esac
done
if [ -z "$server" ]; then
    echo "no wineserver serves $prefix" >&2
    exit 1
fi

strace -f -ttt -y -qq -e trace=rename,renameat,renameat2,unlink,unlinkat -o "$work/server.trace" \
    -p "$server" &
strace_pid=$!
sleep 1 # attached
strace -f -ttt -y -qq -e trace=fsync,fdatasync -o "$work/client.trace" \
    "$wine_run" --prefix "$prefix" "$program" --gtest_color=no
kill "$strace_pid" 2>/dev/null || true
wait "$strace_pid" 2>/dev/null || true
strace_pid=

# Lines about the folder only, by time: "TIME CALL ARGS".
sort -n -k2,2 <(awk '{ $1 = ""; print }' "$work/server.trace" "$work/client.trace") |
    grep -F "cdaudit-sweep-order" > "$work/merged" || true

status=0
check() { # capture report
    local capture=$1 report=$2 temp fsync_line rename_line unlink_line
    # The rename whose target is the report names its temporary file.
    rename_line=$(grep -n -E "rename[a-z0-9]*\(.*~MRV[0-9A-F]{16}\.tmp.*/$report\"" "$work/merged" | head -1 | cut -d: -f1)
    if [ -z "$rename_line" ]; then
        echo "FAIL: no rename of a temporary file to $report"; status=1; return
    fi
    temp=$(sed -n "${rename_line}p" "$work/merged" | grep -o -E '~MRV[0-9A-F]{16}\.tmp' | head -1)
    fsync_line=$(grep -n -E "f(data)?sync\([0-9]+<[^>]*$temp>" "$work/merged" | head -1 | cut -d: -f1)
    unlink_line=$(grep -n -E "unlink(at)?\(.*/$capture\"" "$work/merged" | head -1 | cut -d: -f1)
    if [ -z "$fsync_line" ]; then echo "FAIL: $temp was never flushed"; status=1; return; fi
    if [ -z "$unlink_line" ]; then echo "FAIL: $capture was never unlinked"; status=1; return; fi
    if [ "$fsync_line" -lt "$rename_line" ] && [ "$rename_line" -lt "$unlink_line" ]; then
        echo "$capture: fsync of $temp (line $fsync_line), rename to $report (line $rename_line), unlink of $capture (line $unlink_line)"
    else
        echo "FAIL: $capture: fsync line $fsync_line, rename line $rename_line, unlink line $unlink_line"
        status=1
    fi
}
check CAP0001F.ISO CAP0001F.ISO.xml
check Track01.RAW Track01.RAW.xml
if [ $status -ne 0 ]; then
    echo "--- traced calls on the folder:"
    cat "$work/merged"
fi
exit $status
