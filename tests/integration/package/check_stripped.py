#!/usr/bin/env python3
"""Checks that installed programs carry no debug information and no symbols,
and that each names its build's debug file with that file's checksum, so
that a debugger finds it (and only it).
usage: check_stripped.py INSTALLED_BIN BUILD_BIN   (e.g. .../bin/x86 build/windows/bin)
Prints one line per fault; exits 1 when there is any."""

import os
import subprocess
import sys
import tempfile
import zlib

OBJDUMP = "x86_64-w64-mingw32-objdump"  # reads PE32 and PE32+
OBJCOPY = "x86_64-w64-mingw32-objcopy"


def sections(path):
    out = subprocess.run([OBJDUMP, "-h", path], check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    return [row[1] for row in rows if len(row) > 1 and row[0].isdigit()]


def symbols(path):
    out = subprocess.run([OBJDUMP, "-t", path], capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line.startswith("[")]


def debug_link(path):
    with tempfile.TemporaryDirectory() as scratch:
        dumped = os.path.join(scratch, "link")
        subprocess.run([OBJCOPY, "--dump-section", ".gnu_debuglink=" + dumped, path,
                        os.path.join(scratch, "copy")], check=True, capture_output=True)
        data = open(dumped, "rb").read()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def main():
    installed, build_bin = sys.argv[1:3]
    faults = []
    programs = sorted(f for f in os.listdir(installed) if f.endswith((".exe", ".dll")))
    if not programs:
        faults.append("no programs in " + installed)
    for program in programs:
        path = os.path.join(installed, program)
        names = sections(path)
        if [n for n in names if n.startswith(".debug")] or symbols(path):
            faults.append(program + " carries debug information or symbols")
        if ".gnu_debuglink" not in names:
            faults.append(program + " names no debug file")
            continue
        name, crc = debug_link(path)
        debug_file = os.path.join(build_bin, program + ".debug")
        if name != program + ".debug":
            faults.append("%s names %s" % (program, name))
        elif not os.path.isfile(debug_file):
            faults.append("%s: the build has no %s" % (program, debug_file))
        elif zlib.crc32(open(debug_file, "rb").read()) != crc:
            faults.append("%s: %s is not the file it was stripped of" % (program, debug_file))
        elif ".debug_info" not in sections(debug_file):
            faults.append("%s holds no debug information" % debug_file)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
