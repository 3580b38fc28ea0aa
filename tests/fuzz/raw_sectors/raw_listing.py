#!/usr/bin/env python3
"""Real tools' images turned into each raw sector form list as the plain
image lists; the peers (bchunk, cd-info) read the same .bin/.cue, and the
parities are checked against ECMA-130's check matrices, not the generator.

usage: raw_listing.py MORVO_LIST RAW_SECTORS_PY WORK_DIR
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys

morvo_list, generator, work = sys.argv[1:4]
module_spec = importlib.util.spec_from_file_location("raw_sectors", generator)
raw = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(raw)

FORMS = ["mode1-2352", "mode2-2352", "mode2-2336", "mode1-2448"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def listing(path):
    p = run(morvo_list, path)
    return p.returncode, p.stdout.decode("utf-8", "replace")


# GF(2^8) over x^8+x^4+x^3+x^2+1, for the parity check.
EXP = [0] * 512
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def syndromes_zero(vector):
    s0 = s1 = 0
    n = len(vector)
    for i, v in enumerate(vector):
        s0 ^= v
        if v:
            s1 ^= EXP[LOG[v] + (n - 1 - i)]
    return s0 == 0 and s1 == 0


def parities_check(sector, mode):
    b = bytearray(sector[12:2352])
    if mode == 2:
        b[0:4] = b"\0\0\0\0"
    for c in range(86):  # P: 86 columns of 24 + 2 bytes
        if not syndromes_zero([b[c + 86 * i] for i in range(26)]):
            return False
    for m in range(52):  # Q: 52 diagonals of 43 + 2 bytes
        vec = [b[((m >> 1) * 86 + (m & 1) + 88 * j) % 2236] for j in range(43)]
        vec += [b[2236 + m], b[2236 + 52 + m]]
        if not syndromes_zero(vec):
            return False
    return True


def extents(iso):
    """LSNs of the files' first blocks and of the directories, per isoinfo."""
    out = run("isoinfo", "-l", "-i", iso).stdout.decode("utf-8", "replace")
    files, dirs = [], []
    for line in out.splitlines():
        m = re.search(r"\[\s*(\d+) \d+\]\s+(.*)$", line)
        if not m:
            continue
        (dirs if line.startswith("d") else files).append(int(m.group(1)))
    return files, dirs


def make_images(base):
    tree = os.path.join(base, "tree")
    os.makedirs(os.path.join(tree, "DOCS", "deep", "er"))
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("hello\n")
    with open(os.path.join(tree, "DOCS", "data.bin"), "wb") as f:
        f.write(os.urandom(150000))
    for i in range(40):  # a directory of several sectors
        open(os.path.join(tree, "DOCS", "deep", "file number %02d.txt" % i), "w").close()
    with open(os.path.join(tree, "DOCS", "deep", "er", "Ünïcödé.txt"), "w") as f:
        f.write("x")
    images = {
        "genisoimage": ["genisoimage", "-quiet", "-R", "-J", "-V", "RAW_DISC"],
        "xorriso": ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "XORRISO"],
        "bridge": ["genisoimage", "-quiet", "-udf", "-V", "BRIDGE"],
    }
    made = {}
    for name, command in images.items():
        iso = os.path.join(base, name + ".iso")
        p = run(*command, "-o", iso, tree)
        check(p.returncode == 0, "%s made an image: %s" % (name, p.stderr[-300:]))
        made[name] = iso
    return made


def convert(fmt, iso, out, **kw):
    with open(iso, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(raw.convert(fmt, data, **kw))
    cue = out[:-4] + ".cue"
    with open(cue, "w") as f:
        f.write(raw.cue_text(fmt, os.path.basename(out)))
    return cue


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    images = make_images(work)
    for name, iso in images.items():
        code, expected = listing(iso)
        check(code == 0 and "README.TXT" in expected.upper(),
              "%s: plain image lists (rc %d)" % (name, code))
        with open(iso, "rb") as f:
            plain = f.read()
        forms = {}
        for fmt in FORMS:
            out = os.path.join(work, "%s-%s.bin" % (name, fmt))
            cue = convert(fmt, iso, out)
            with open(out, "rb") as f:
                forms[fmt] = f.read()
            got_code, got = listing(out)
            check((got_code, got) == (code, expected),
                  "%s %s lists as the plain image (rc %d)" % (name, fmt, got_code))
            if fmt.endswith("2352"):
                # The peers read the same .bin/.cue: bchunk gives back the
                # plain image, cd-info finds the file system in it.
                back = os.path.join(work, "back-%s-%s-" % (name, fmt))
                p = run("bchunk", out, cue, back)
                with open(back + "01.iso", "rb") as f:
                    check(p.returncode == 0 and f.read() == plain,
                          "%s %s: bchunk gives back the plain image" % (name, fmt))
                p = run("cd-info", "--no-header", "--no-device-info", "--iso9660",
                        "--cue-file", cue)
                text = p.stdout.decode("utf-8", "replace")
                check("ISO9660 filesystem" in text and "data.bin" in text.lower(),
                      "%s %s: cd-info lists the file system" % (name, fmt))
        # 2,336 is the mode 2 sector without sync and header; 2,448 adds subchannel.
        m2, m1 = forms["mode2-2352"], forms["mode1-2352"]
        sectors = len(m2) // 2352
        check(all(forms["mode2-2336"][n * 2336:(n + 1) * 2336] == m2[n * 2352 + 16:(n + 1) * 2352]
                  for n in range(sectors)), "%s: 2336 is 2352 without sync and header" % name)
        check(all(forms["mode1-2448"][n * 2448:n * 2448 + 2352] == m1[n * 2352:(n + 1) * 2352]
                  for n in range(sectors)), "%s: 2448 is 2352 plus subchannel" % name)
        check(all(parities_check(m1[n * 2352:(n + 1) * 2352], 1) for n in range(sectors)),
              "%s: mode 1 P and Q parities check" % name)
        check(all(parities_check(m2[n * 2352:(n + 1) * 2352], 2) for n in range(sectors)),
              "%s: mode 2 form 1 P and Q parities check" % name)

    iso = images["genisoimage"]
    code, expected = listing(iso)
    files, dirs = extents(iso)
    check(files and dirs, "isoinfo names extents")
    # Files whose data lies in form 2 sectors are listed as ever.
    form2 = [(lsn, 1) for lsn in files]
    for fmt in ("mode2-2352", "mode2-2336"):
        out = os.path.join(work, "form2-%s.bin" % fmt)
        convert(fmt, iso, out, form2=form2)
        check(listing(out) == (code, expected), "form 2 file data (%s) lists completely" % fmt)
    cases = [
        ("directory in form 2", "mode2-2352", dict(form2=[(dirs[-1], 1)])),
        ("directory's EDC", "mode1-2352", dict(corrupt={dirs[-1]})),
        ("directory's EDC", "mode2-2336", dict(corrupt={dirs[-1]})),
        ("directory's EDC", "mode1-2448", dict(corrupt={dirs[-1]})),
        ("directory's address", "mode2-2352", dict(bad_address={dirs[-1]})),
    ]
    for what, fmt, kw in cases:
        out = os.path.join(work, "bad.bin")
        convert(fmt, iso, out, **kw)
        got_code, got = listing(out)
        check(got_code == 3 and "INCOMPLETE LISTING: unreadable data" in got,
              "%s (%s) marks unreadable data (rc %d)" % (what, fmt, got_code))
    # A bad sector of file data is not read, so it changes nothing.
    out = os.path.join(work, "bad-data.bin")
    convert("mode1-2352", iso, out, corrupt={files[-1]})
    check(listing(out) == (code, expected), "a file's bad sector leaves the listing whole")
    # Without its descriptors nothing is listed.
    convert("mode1-2352", iso, out, corrupt={16})
    check(listing(out)[0] == 2, "a bad volume descriptor lists no volume")
    # A data track burned after audio tracks: its headers give its place on
    # the disc, and its file system may be addressed from there (made for
    # that place) or from its own start.
    tree = os.path.join(work, "tree")
    no_times = lambda text: [l for l in text.splitlines() if "DateAndTime" not in l]
    for tool in (["genisoimage"], ["xorriso", "-as", "mkisofs"]):
        for placed in (False, True):
            image = os.path.join(work, "placed.iso")
            command = tool + ["-quiet", "-R", "-J", "-V", "RAW_DISC"]
            p = run(*(command + (["-C", "0,30000"] if placed else [])), "-o", image, tree)
            check(p.returncode == 0, "%s -C made an image" % tool[0])
            out = os.path.join(work, "placed.bin")
            convert("mode1-2352", image, out, first_lba=30000)
            got_code, got = listing(out)
            check(got_code == 0 and no_times(got) == no_times(expected),
                  "%s track at sector 30000, file system %s, lists (rc %d)"
                  % (tool[0], "placed there" if placed else "from its start", got_code))
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
