#!/usr/bin/env python3
"""Lists images made by real tools with morvo-list and with the peers
(isoinfo, bsdtar) and with the source tree, and compares the (path, size)
sets and, where a peer gives them, the times.

usage: differential_listing.py MORVO_LIST WORK_DIR
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from udf_tag import crc16  # noqa: E402

LISTER, WORK = sys.argv[1], sys.argv[2]
failures = []


def run(cmd, env=None, cwd=None):
    full = dict(os.environ, **(env or {}))
    return subprocess.run(cmd, env=full, cwd=cwd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, long_names=False, deep=10, awkward=True):
    shutil.rmtree(root, ignore_errors=True)
    write(f"{root}/README.TXT", b"hello\n")
    write(f"{root}/DOCS/2024/data.bin", bytes(range(256)) * 20)
    write(f"{root}/zero.dat", b"")
    write(f"{root}/secret.txt", b"hidden\n")
    os.makedirs(f"{root}/empty")
    if awkward:
        write(f"{root}/sub/a & b <c> \"q\" 'p'.txt", b"x")
        write(f"{root}/sub/\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c.txt", b"yy")
    path = root
    for level in range(1, deep + 1):
        path = f"{path}/d{level}"
    write(f"{path}/leaf.txt", b"leaf")
    if long_names:
        for i in range(3):
            write(f"{root}/long/{'n' * 180}{i}.txt", b"z" * (i + 1))
    # Fixed times, so that the offset of the image makers' time zone shows.
    stamp = 1709647629  # 2024-03-05 14:07:09 UTC
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            os.utime(os.path.join(dirpath, name), (stamp, stamp))
            stamp += 61


def source_listing(root, extra=None):
    files, dirs = {}, {"/"}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = dirpath[len(root):] or "/"
        dirs.add(rel)
        for name in filenames:
            p = os.path.join(dirpath, name)
            files[(rel.rstrip("/") + "/" + name)] = (os.path.getsize(p), None)
    files.update(extra or {})
    return files, dirs


def ours(image):
    proc = subprocess.run([LISTER, image], stdout=subprocess.PIPE)
    if proc.returncode != 0:
        failures.append(f"{image}: morvo-list exit code {proc.returncode}")
    doc = ET.fromstring(proc.stdout)
    files, dirs = {}, set()
    for d in doc.iter("directory"):
        dpath = d.get("name").replace("\\", "/")
        dirs.add(dpath)
        for f in d.iter("file"):
            t = None if f.get("time").startswith("0000") else \
                datetime.datetime.strptime(f.get("time"), "%Y-%m-%d %H:%M:%S")
            files[dpath.rstrip("/") + "/" + f.get("name")] = (int(f.get("size")), t)
    return files, dirs


def iso_rule(name):
    name = re.sub(r";\d*$", "", name)
    return name[:-1] if name.endswith(".") else name


LINE = re.compile(r"^([-d])\S{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d{4})\s+"
                  r"\[\s*\d+\s+\w+\]\s\s(.*) $")


def isoinfo(image, flags, rule):
    # isoinfo prints Joliet names in Latin-1, with "_" for what Latin-1 lacks.
    encoding = "latin-1" if "-J" in flags else "utf-8"
    out = run(["isoinfo", "-l", "-i", image] + flags).decode(encoding)
    files, dirs, current = {}, set(), None
    for line in out.splitlines():
        if line.startswith("Directory listing of "):
            current = line[len("Directory listing of "):].rstrip("/") or "/"
            dirs.add(current)
            continue
        m = LINE.match(line)
        if not m or m.group(6) in (".", ".."):
            continue
        if m.group(1) == "-":
            name = rule(m.group(6)) if rule else m.group(6)
            day = datetime.datetime.strptime(f"{m.group(3)} {m.group(4)} {m.group(5)}", "%b %d %Y")
            files[current.rstrip("/") + "/" + name] = (int(m.group(2)), day.date())
    return files, dirs


def bsdtar(image):
    out = run(["bsdtar", "-cf", "-", "--format=mtree", "--options=!all,type,size,time",
               "@" + image])
    files, dirs = {}, {"/"}
    for raw in out.splitlines():
        if not raw.startswith(b"./") and not raw.startswith(b". "):
            continue
        fields = raw.split(b" ")
        path = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), fields[0])
        path = path.decode("utf-8")[1:] or "/"
        attrs = dict(f.decode().split("=", 1) for f in fields[1:] if b"=" in f)
        if attrs.get("type") == "dir":
            dirs.add(path)
        else:
            t = datetime.datetime.fromtimestamp(float(attrs["time"]), datetime.timezone.utc)
            files[path] = (int(attrs.get("size", 0)), t.replace(tzinfo=None))
    return files, dirs


def latin1_view(listing):
    def norm(p):
        return "".join(c if ord(c) < 256 else "_" for c in p)
    files, dirs = listing
    return {norm(p): v for p, v in files.items()}, {norm(d) for d in dirs}


def compare(label, mine, peer, times):
    if "isoinfo -J" in label:
        mine = latin1_view(mine)
    mf, md = mine
    pf, pd = peer
    if set(mf) != set(pf):
        failures.append(f"{label}: paths only ours {sorted(set(mf) - set(pf))[:5]}, "
                        f"only the peer's {sorted(set(pf) - set(mf))[:5]}")
    if md != pd:
        failures.append(f"{label}: directories only ours {sorted(md - pd)[:5]}, "
                        f"only the peer's {sorted(pd - md)[:5]}")
    for path in set(mf) & set(pf):
        if mf[path][0] != pf[path][0]:
            failures.append(f"{label}: {path} size {mf[path][0]} vs {pf[path][0]}")
        peer_time = pf[path][1]
        if times and peer_time is not None:
            mine_time = mf[path][1].date() if isinstance(peer_time, datetime.date) and not \
                isinstance(peer_time, datetime.datetime) else mf[path][1]
            if mine_time != peer_time:
                failures.append(f"{label}: {path} time {mine_time} vs {peer_time}")
    print(f"{label}: {len(mf)} files, {len(md)} directories compared")


def fixture(name, tree_args, make, peers, tz="UTC", source=True, extra=None):
    root = f"{WORK}/{name}/tree"
    image = f"{WORK}/{name}.iso"
    make_tree(root, **tree_args)
    extra_files = extra(root) if extra else {}
    if os.path.exists(image):
        os.remove(image)  # xorriso would add a session to an image left from a run before
    run(make(root, image), env={"TZ": tz}, cwd=f"{WORK}/{name}")
    mine = ours(image)
    if source:
        compare(f"{name} vs source tree", mine, source_listing(root, extra_files), False)
    for label, peer, times in peers:
        compare(f"{name} vs {label}", mine, peer(image), times)


def boot_image(root):
    os.makedirs(f"{WORK}/eltorito", exist_ok=True)
    write(f"{root}/boot/boot.img", b"\xEB\xFE" + b"\0" * 2046)
    return {"/boot/boot.cat": (2048, None)}


os.makedirs(WORK, exist_ok=True)
for d in ["plain", "level3", "joliet", "joliet-rr", "rr-long", "rr-relocated", "eltorito",
          "iso1999", "joliet-xorriso", "zisofs", "zisofs-joliet", "hide-joliet",
          "hide-iso", "xorriso-hide-joliet"]:
    os.makedirs(f"{WORK}/{d}", exist_ok=True)

ISO_PEERS = [("isoinfo -l", lambda i: isoinfo(i, [], iso_rule), True),
             ("bsdtar", bsdtar, True)]
fixture("plain", dict(awkward=False, deep=6),
        lambda r, i: ["genisoimage", "-quiet", "-hidden", "secret.txt", "-o", i, r],
        ISO_PEERS, source=False)
fixture("level3", dict(awkward=False, deep=6),
        lambda r, i: ["genisoimage", "-quiet", "-iso-level", "3", "-o", i, r],
        ISO_PEERS, source=False)
fixture("joliet", dict(deep=6),  # deeper trees need Rock Ridge in genisoimage
        lambda r, i: ["genisoimage", "-quiet", "-J", "-o", i, r],
        [("isoinfo -J", lambda i: isoinfo(i, ["-J"], iso_rule), True), ("bsdtar", bsdtar, True)])
fixture("joliet-rr", dict(),
        lambda r, i: ["genisoimage", "-quiet", "-J", "-R", "-o", i, r],
        [("isoinfo -J", lambda i: isoinfo(i, ["-J"], iso_rule), False), ("bsdtar", bsdtar, True)],
        tz="Asia/Kolkata")
fixture("rr-long", dict(long_names=True),
        lambda r, i: ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", i, r],
        [("isoinfo -R", lambda i: isoinfo(i, ["-R"], None), False), ("bsdtar", bsdtar, True)],
        tz="America/St_Johns")
fixture("rr-relocated", dict(deep=12),
        lambda r, i: ["genisoimage", "-quiet", "-R", "-o", i, r],
        [("bsdtar", bsdtar, True)], tz="Asia/Kathmandu")
fixture("eltorito", dict(),
        lambda r, i: ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-b", "boot/boot.img",
                      "-c", "boot/boot.cat", "-no-emul-boot", "-o", i, r],
        [("isoinfo -J", lambda i: isoinfo(i, ["-J"], iso_rule), True), ("bsdtar", bsdtar, True)],
        extra=boot_image)
# isoinfo and libarchive read the primary tree only; the source tree is the oracle.
fixture("iso1999", dict(),
        lambda r, i: ["xorriso", "-outdev", i, "-compliance", "iso_9660_1999", "-rockridge",
                      "off", "-joliet", "off", "-map", r, "/"],
        [])
fixture("joliet-xorriso", dict(),
        lambda r, i: ["xorriso", "-outdev", i, "-rockridge", "off", "-joliet", "on", "-map", r,
                      "/"],
        [("isoinfo -J", lambda i: isoinfo(i, ["-J"], iso_rule), True), ("bsdtar", bsdtar, True)],
        tz="Pacific/Chatham")

# Files stored compressed: the sizes are the files' own (isoinfo would give
# the compressed ones).
fixture("zisofs", dict(),
        lambda r, i: ["xorriso", "-outdev", i, "-map", r, "/", "-zisofs", "level=9",
                      "-set_filter_r", "--zisofs", "/", "--"],
        [("bsdtar", bsdtar, True)])

fixture("zisofs-joliet", dict(),
        lambda r, i: ["xorriso", "-outdev", i, "-joliet", "on", "-map", r, "/", "-zisofs",
                      "level=9", "-set_filter_r", "--zisofs", "/", "--"],
        [("bsdtar", bsdtar, True)])
# Files hidden from one tree are named by another, and listed. The peers
# read one tree: isoinfo -J misses what Joliet hides, bsdtar (Rock Ridge)
# what the primary tree hides; the source tree is the oracle there.
fixture("hide-joliet", dict(),
        lambda r, i: ["genisoimage", "-quiet", "-J", "-R", "-hide-joliet", "secret.txt",
                      "-hide-joliet", "DOCS", "-o", i, r],
        [("bsdtar", bsdtar, True)])
fixture("hide-iso", dict(),
        lambda r, i: ["genisoimage", "-quiet", "-J", "-R", "-hide", "secret.txt", "-o", i, r],
        [("isoinfo -J", lambda i: isoinfo(i, ["-J"], iso_rule), True)])
fixture("xorriso-hide-joliet", dict(),
        lambda r, i: ["xorriso", "-outdev", i, "-joliet", "on", "-map", r, "/", "-hide",
                      "joliet", "/secret.txt", "/sub", "--"],
        [("bsdtar", bsdtar, True)])


def multisession():
    """A second session appended with -C/-M: the capture of that session alone
    and the capture of the whole disc both list the second session's tree."""
    base = f"{WORK}/multisession"
    shutil.rmtree(base, ignore_errors=True)
    first, second = f"{base}/first", f"{base}/second"
    make_tree(first, deep=3)
    write(f"{second}/added/second.txt", b"second session\n")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", f"{base}/first.iso", first])
    nwa = os.path.getsize(f"{base}/first.iso") // 2048 + 150
    run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-C", f"0,{nwa}", "-M",
         f"{base}/first.iso", "-o", f"{base}/second.iso", second])
    with open(f"{base}/whole.iso", "wb") as whole:
        data = open(f"{base}/first.iso", "rb").read()
        whole.write(data + b"\0" * (nwa * 2048 - len(data)))
        whole.write(open(f"{base}/second.iso", "rb").read())
    files, dirs = source_listing(first)
    files["/added/second.txt"] = (15, None)
    dirs.add("/added")
    for image in ("second", "whole"):
        mine = ours(f"{base}/{image}.iso")
        compare(f"multisession {image} vs source trees", mine, (files, dirs), False)
    compare("multisession second vs isoinfo -J -N", ours(f"{base}/second.iso"),
            isoinfo(f"{base}/second.iso", ["-J", "-N", str(nwa)], iso_rule), True)


def hidden_boot_image():
    """A boot image hidden from every tree is listed from the boot catalogue."""
    base = f"{WORK}/hidden-boot"
    root = f"{base}/tree"
    make_tree(root, deep=2)
    write(f"{root}/boot/boot.img", b"\xEB\xFE" + b"\0" * 4094)
    run(["genisoimage", "-quiet", "-J", "-R", "-b", "boot/boot.img", "-no-emul-boot",
         "-hide", "boot.img", "-hide-joliet", "boot.img", "-hide", "boot.catalog",
         "-hide-joliet", "boot.catalog", "-o", f"{base}.iso", root])
    files, dirs = source_listing(root)
    del files["/boot/boot.img"]
    files["/[BOOT]/Boot-NoEmul.img"] = (4096, None)
    dirs.add("/[BOOT]")
    compare("hidden-boot vs source tree", ours(f"{base}.iso"), (files, dirs), False)


def hide_from_udf(path, name):
    """Marks the UDF file identifier of name deleted, tag checksum and CRC made
    good again: the file leaves the UDF tree and stays in the ISO 9660 trees
    (genisoimage's hiding options leave its UDF tree alone)."""
    data = bytearray(open(path, "rb").read())
    target = b"\x08" + name.encode()
    for pos in range(0, len(data) - 40, 4):
        if data[pos:pos + 2] != b"\x01\x01":
            continue
        l_fi, l_iu = data[pos + 19], int.from_bytes(data[pos + 36:pos + 38], "little")
        if bytes(data[pos + 38 + l_iu:pos + 38 + l_iu + l_fi]) != target:
            continue
        data[pos + 18] |= 0x04
        crc_len = int.from_bytes(data[pos + 10:pos + 12], "little")
        data[pos + 8:pos + 10] = crc16(data[pos + 16:pos + 16 + crc_len]).to_bytes(2, "little")
        data[pos + 4] = sum(data[pos:pos + 4] + data[pos + 5:pos + 16]) & 0xFF
        open(path, "wb").write(data)
        return
    failures.append(f"{path}: no UDF file identifier for {name}")


def bridge_hidden_from_udf():
    """A bridge disc whose UDF tree leaves out a file its ISO 9660 trees name."""
    base = f"{WORK}/bridge-hidden"
    root = f"{base}/tree"
    make_tree(root, deep=2)
    run(["genisoimage", "-quiet", "-udf", "-J", "-R", "-o", f"{base}.iso", root])
    hide_from_udf(f"{base}.iso", "secret.txt")
    hide_from_udf(f"{base}.iso", "data.bin")
    compare("bridge-hidden vs source tree", ours(f"{base}.iso"), source_listing(root), True)


multisession()
hidden_boot_image()
bridge_hidden_from_udf()

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
