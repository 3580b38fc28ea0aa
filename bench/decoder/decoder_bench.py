#!/usr/bin/env python3
"""Decoder figures, side by side in one run.

Images: ISO 9660 (Joliet and Rock Ridge), UDF bridge and UDF-only images of
the same trees of 20,000, 200,000 and 1,000,000 files (100 files a directory).
The UDF-only image is the bridge image without its ISO 9660 volume descriptors,
so that it shows the UDF reader alone against its ISO twin: a bridge disc is
read as both its trees and their union. The hybrid is xorriso's -hfsplus hybrid of
the same tree (up to 200,000 files: xorriso fails on the tree of 1,000,000),
read as its ISO 9660 trees and its HFS Plus tree and their union; the HFS+
image is that hybrid without its ISO 9660 volume descriptors, so that the HFS
Plus reader lists it alone. The raw image is the ISO 9660 image as
2,352-byte mode 1 sectors (EDC, no ECC: the decoder checks the EDC), so that
it shows what reading sectors' user data costs (up to a CD's 449,850 sectors:
not for 1,000,000 files). Then the ISO 9660, bridge and
UDF-only images of one flat directory of 200,000 and of 1,000,000 files (with
the trees of that size) and of 10,000 directories of one file each. A bridge
image's line also gives its time net of the Wine start (the I/O floor reading
nothing) against the sum of its UDF-only and ISO twins' (goal 1.15x). For each:
MORVO.exe under Wine; the I/O floor in a Wine process (start, read the byte
ranges the listing needs, write and flush a report of the listing's size);
the native lister; isoinfo -l. Wall time (median), peak resident set, and the
ratio to the floor. Each image is held in memory (mapped and locked) while it
is measured, each tool runs once untimed first, and the floor and MORVO.exe
take turns run by run, so that each meets the image and the machine as the
other does and the figures are not the page cache's. Every run is pinned to
two CPUs, the same for all, the two that serve the fewest device interrupts:
left to move, the same run's CPU time varied by more than half between runs on
a virtual machine; two, because MORVO.exe reads a UDF tree's file entries
ahead on a second thread (it reads everything itself on one CPU). Then the
hostile shapes: time and peak per shape; then the bridge union's costly
pairing shapes, natively.

usage: decoder_bench.py SOURCE_DIR WORK_DIR [ARCH MORVO_EXE IO_FLOOR_EXE WINE_RUN WINEPREFIX]...
(one group per architecture). BENCH_SIZES=20k,200k limits the trees.
"""
import contextlib
import ctypes
import glob
import importlib.util
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

SRC, WORK = sys.argv[1], sys.argv[2]
if (len(sys.argv) - 3) % 5:
    raise SystemExit(__doc__)
DECODERS = [sys.argv[i:i + 5] for i in range(3, len(sys.argv), 5)]
RUNS = 5
SIZES = {"20k": 20_000, "200k": 200_000, "1M": 1_000_000}
# xorriso -hfsplus fails (exit 32) on the tree of 1,000,000 files: the hybrid
# and HFS+ images are made up to this many.
HYBRID_MOST = 200_000
wanted = os.environ.get("BENCH_SIZES", ",".join(SIZES)).split(",")
os.makedirs(WORK, exist_ok=True)


def build_native(name, main, extra=()):
    """The portable reader built natively with -O2 and no sanitizers."""
    out = f"{WORK}/{name}"
    sources = [f for part in ("image", "iso9660", "udf", "hfs")
               for f in glob.glob(f"{SRC}/src/decoder/{part}/*.cpp")]
    sources += [f"{SRC}/src/decoder/disc_reader.cpp", f"{SRC}/src/report/xml_escape.cpp",
                f"{SRC}/src/report/utf8.cpp", f"{SRC}/src/core/kw_text_buffer.cpp", main, *extra]
    subprocess.run(["c++", "-O2", "-std=c++20", "-DNDEBUG",
                    f"-I{SRC}/src", f"-I{SRC}/tests", *sources, "-o", out], check=True)
    return out


def udf_only(bridge, image):
    """The bridge image with its UDF recognition sequence moved over its
    ISO 9660 volume descriptors, which an empty sector then ends."""
    sector = 2048
    with open(bridge, "rb") as source:
        head = bytearray(source.read(32 * sector))
        ids = [bytes(head[s * sector + 1:s * sector + 6]) for s in range(16, 32)]
        if ids[:6] != [b"CD001"] * 3 + [b"BEA01", b"NSR02", b"TEA01"]:
            raise SystemExit(f"{bridge}: not the descriptors genisoimage writes")
        head[16 * sector:19 * sector] = head[19 * sector:22 * sector]
        head[19 * sector:22 * sector] = bytes(3 * sector)
        partial = image + ".part"
        with open(partial, "wb") as out:
            out.write(head)
            shutil.copyfileobj(source, out, 16 << 20)
    os.replace(partial, image)


def without_iso_descriptors(hybrid, image):
    """The hybrid image with its ISO 9660 volume descriptors (from sector 16
    to the terminator) made zeros."""
    sector = 2048
    with open(hybrid, "rb") as source:
        head = bytearray(source.read(64 * sector))
        s = 16
        while s < 64 and head[s * sector + 1:s * sector + 6] == b"CD001":
            head[s * sector:(s + 1) * sector] = bytes(sector)
            s += 1
        if s == 16:
            raise SystemExit(f"{hybrid}: no ISO 9660 volume descriptors")
        partial = image + ".part"
        with open(partial, "wb") as out:
            out.write(head)
            shutil.copyfileobj(source, out, 16 << 20)
    os.replace(partial, image)


def raw_twin(iso, image):
    """The image as raw mode 1 sectors, written a sector at a time."""
    module_spec = importlib.util.spec_from_file_location("raw_sectors",
                                                  f"{SRC}/tests/support/raw_sectors.py")
    raw = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(raw)
    partial = image + ".part"
    with open(iso, "rb") as source, open(partial, "wb") as out:
        lba = 0
        while block := source.read(2048):
            out.write(raw.raw_sector(block.ljust(2048, b"\0"), lba, 1, ecc=False))
            lba += 1
    os.replace(partial, image)


# A raw image's sectors are addressed in minutes, seconds and frames from
# 00:02:00 to 99:59:74: a larger ISO image has no raw twin.
RAW_MOST_SECTORS = 100 * 60 * 75 - 150


def raw_fits(iso):
    return os.path.getsize(iso) // 2048 <= RAW_MOST_SECTORS


def make_images(label, files):
    """The tree's images; the hybrid and HFS+ ones (None past HYBRID_MOST
    files) only as far as xorriso makes them."""
    iso, udf = f"{WORK}/files-{label}.iso", f"{WORK}/files-{label}-udf.iso"
    only = f"{WORK}/files-{label}-udf-only.iso"
    hybrid_too = files <= HYBRID_MOST
    hfs = f"{WORK}/files-{label}-hfsplus-only.iso" if hybrid_too else None
    hybrid = f"{WORK}/files-{label}-hfsplus.iso" if hybrid_too else None
    rawbin = f"{WORK}/files-{label}-raw.bin"
    if all(os.path.exists(i) for i in (iso, udf, hfs, hybrid) if i):
        if not os.path.exists(only):
            udf_only(udf, only)
        if not raw_fits(iso):
            return iso, udf, only, hfs, hybrid, None
        if not os.path.exists(rawbin):
            raw_twin(iso, rawbin)
        return iso, udf, only, hfs, hybrid, rawbin
    tree = f"{WORK}/files-{label}-tree"
    shutil.rmtree(tree, ignore_errors=True)
    for image in (i for i in (iso, udf, only, hfs, hybrid, rawbin) if i):
        with contextlib.suppress(FileNotFoundError):
            os.remove(f"{image}.ranges")  # traced from the images made before
    for d in range(files // 100):
        folder = f"{tree}/dir{d // 100:03d}/sub{d:05d}"
        os.makedirs(folder)
        for f in range(100):
            with open(f"{folder}/file-{f:03d}.dat", "wb") as out:
                out.write(b"x" * (f % 7))
    for image, extra in ((iso, []), (udf, ["-udf"])):
        subprocess.run(["genisoimage", "-quiet", "-J", "-R", *extra, "-o", image, tree], check=True)
    if hybrid_too:
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-J", "-R", "-o",
                        hybrid, tree], check=True, stderr=subprocess.DEVNULL)
        without_iso_descriptors(hybrid, hfs)
    shutil.rmtree(tree)
    udf_only(udf, only)
    if not raw_fits(iso):
        return iso, udf, only, hfs, hybrid, None
    raw_twin(iso, rawbin)
    return iso, udf, only, hfs, hybrid, rawbin


def make_shape_images(shape, label, files):
    """The ISO 9660, bridge and UDF-only images of a flat directory of files
    (shape "flat") or of a directory of directories of one file ("dirs")."""
    iso, udf = f"{WORK}/{shape}-{label}.iso", f"{WORK}/{shape}-{label}-udf.iso"
    only = f"{WORK}/{shape}-{label}-udf-only.iso"
    if not (os.path.exists(iso) and os.path.exists(udf)):
        tree = f"{WORK}/{shape}-{label}-tree"
        shutil.rmtree(tree, ignore_errors=True)
        if shape == "flat":
            # Names unique in 8.3: genisoimage can't make that many longer
            # ones unique.
            os.makedirs(f"{tree}/flat")
            for f in range(files):
                with open(f"{tree}/flat/f{f:07d}.dat", "wb") as out:
                    out.write(b"x" * (f % 7))
        else:
            for d in range(files):
                os.makedirs(f"{tree}/d{d:05d}")
                with open(f"{tree}/d{d:05d}/file.dat", "wb") as out:
                    out.write(b"x" * (d % 7 + 1))
        for image, extra in ((iso, []), (udf, ["-udf"])):
            subprocess.run(["genisoimage", "-quiet", "-J", "-R", *extra, "-o", image, tree],
                           check=True)
        shutil.rmtree(tree)
    if not os.path.exists(only):
        udf_only(udf, only)
    return iso, udf, only


def quiet_cpus(how_many=2):
    """The CPUs that serve the fewest device interrupts: on a virtual
    machine one CPU may take every interrupt of the disk, and a run pinned
    there waits for them."""
    allowed = sorted(os.sched_getaffinity(0))
    served = dict.fromkeys(allowed, 0)
    try:
        with open("/proc/interrupts") as table:
            cpus = [int(c[3:]) for c in table.readline().split()]
            for line in table:
                fields = line.split()
                if not fields or not fields[0].rstrip(":").isdigit():
                    continue
                for cpu, count in zip(cpus, fields[1:]):
                    if cpu in served and count.isdigit():
                        served[cpu] += int(count)
    except (OSError, ValueError):
        pass
    return sorted(allowed, key=lambda cpu: (served[cpu], cpu))[:how_many]


QUIET_CPUS = ",".join(str(cpu) for cpu in quiet_cpus())
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.mmap.restype = ctypes.c_void_p
LIBC.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                      ctypes.c_int, ctypes.c_long]
LIBC.mlock.argtypes = LIBC.munlock.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
LIBC.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
held_warning = []


@contextlib.contextmanager
def held(path):
    """The file's pages kept in memory meanwhile: this machine's page cache
    gives up pages of a large image between runs, and reading them back from
    disk would be counted to whichever tool met the gap."""
    size = os.path.getsize(path)
    fd = os.open(path, os.O_RDONLY)
    addr = LIBC.mmap(None, size, 1, 1, fd, 0)  # PROT_READ, MAP_SHARED
    os.close(fd)
    if addr in (None, ctypes.c_void_p(-1).value):
        addr = None
    elif LIBC.mlock(addr, size) != 0:
        if not held_warning:
            held_warning.append(1)
            print(f"note: images not held in memory ({os.strerror(ctypes.get_errno())})",
                  flush=True)
        LIBC.munmap(addr, size)
        addr = None
    try:
        yield
    finally:
        if addr is not None:
            LIBC.munlock(addr, size)
            LIBC.munmap(addr, size)


def measure_together(jobs, runs=RUNS):
    """Each job's median wall time (s), largest peak RSS (MiB) and last exit
    code over runs, after one untimed run of each. The jobs take turns, so
    that each meets the machine as the others do; taken by /usr/bin/time so
    that no parent's memory is counted. A job: dict(cmd, cwd, env, ok_codes,
    before)."""
    pin = ["taskset", "-c", QUIET_CPUS] if shutil.which("taskset") else []
    walls = [[] for _ in jobs]
    peaks = [0.0 for _ in jobs]
    codes = [None for _ in jobs]
    stats = f"{WORK}/time.out"
    for run in range(runs + 1):
        for i, job in enumerate(jobs):
            if job.get("before"):
                job["before"]()
            with open(os.devnull, "wb") as devnull:
                start = time.perf_counter()
                subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%x %M", *pin, *job["cmd"]],
                               stdout=devnull, stderr=devnull, cwd=job.get("cwd"),
                               env=job.get("env"))
                wall = time.perf_counter() - start
            code, rss = open(stats).read().split()[-2:]
            if int(code) not in job.get("ok_codes", (0,)):
                raise SystemExit(f"{' '.join(job['cmd'])} failed with {code}")
            codes[i] = int(code)
            if run == 0:
                continue
            walls[i].append(wall)
            peaks[i] = max(peaks[i], int(rss) / 1024)
    return [(statistics.median(w), p, c) for w, p, c in zip(walls, peaks, codes)]


def measure(cmd, ok_codes=(0,), runs=RUNS):
    return measure_together([dict(cmd=cmd, ok_codes=ok_codes)], runs)[0]


def row(image, tool, wall, peak, floor, note=""):
    ratio = f"{wall / floor:7.2f}x" if floor else "       -"
    print(f"{image:17} {tool:26} {wall:8.3f} {peak:9.1f} {ratio} {note}", flush=True)


lister = build_native("morvo-list", f"{SRC}/src/decoder/morvo_list_main.cpp")
tracer = build_native("trace-reads", f"{SRC}/bench/decoder/trace_reads.cpp")
hostile = build_native("hostile-images", f"{SRC}/bench/decoder/hostile_images.cpp",
                       [f"{SRC}/tests/unit/decoder/udf/udf_image_builder.cpp",
                        f"{SRC}/tests/unit/decoder/udf/udf_hostile_shapes.cpp",
                        f"{SRC}/tests/unit/decoder/iso9660/iso_hostile_shapes.cpp"])
bridge_shapes = build_native("bridge-union-shapes", f"{SRC}/bench/decoder/bridge_union_shapes.cpp")

images = []
for label in wanted:
    iso, udf, only, hfs, hybrid, rawbin = make_images(label, SIZES[label])
    images += [(f"iso {label}", iso, SIZES[label]), (f"bridge {label}", udf, SIZES[label]),
               (f"udf {label}", only, SIZES[label])]
    if hybrid:
        images += [(f"hfs+ {label}", hfs, SIZES[label]), (f"hybrid {label}", hybrid, SIZES[label])]
    else:
        print(f"hfs+ and hybrid {label}: not measured (xorriso -hfsplus makes trees of up to "
              f"{HYBRID_MOST:,} files)")
    if rawbin:
        images += [(f"raw {label}", rawbin, SIZES[label])]
    else:
        print(f"raw {label}: not measured (a raw image holds up to {RAW_MOST_SECTORS:,} sectors)")
# The flat directories come with the trees of their size.
shapes = [("flat", label, SIZES[label]) for label in wanted if label != "20k"]
for shape, label, files in shapes + [("dirs", "10k", 10_000)]:
    iso, udf, only = make_shape_images(shape, label, files)
    images += [(f"iso {shape} {label}", iso, files), (f"bridge {shape} {label}", udf, files),
               (f"udf {shape} {label}", only, files)]



class Wine:
    """One architecture's MORVO.exe and I/O floor, with a persistent server."""

    def __init__(self, arch, exe, floor, wine_run, prefix):
        self.arch, self.exe, self.floor, self.run, self.prefix = arch, exe, floor, wine_run, prefix
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.prefix_script = os.path.join(os.path.dirname(wine_run), "wine-prefix")
        self.capture = f"{WORK}/capture-{arch}"
        os.makedirs(self.capture, exist_ok=True)

    def __enter__(self):
        # Made persistent before any program starts it: a running server
        # refuses -p, and one that ends between runs is started again by the
        # next run, which then counts Wine's start.
        subprocess.run(["bash", self.prefix_script, "serve", self.prefix], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *_):
        subprocess.run(["bash", self.prefix_script, "end", self.prefix])

    def program(self, exe, args, report, ok_codes=(0,)):
        """A job for measure_together: exe run in the capture folder, its
        report removed before each run."""
        def clear():
            if os.path.exists(report):
                os.remove(report)
        return dict(cmd=[self.run, "--prefix", self.prefix, exe, *args], cwd=self.capture,
                    env=self.env, ok_codes=ok_codes, before=clear)

    def morvo(self, path, ok_codes=(0,)):
        """MORVO.exe on path, linked into the capture folder: its job and report."""
        name = os.path.basename(path)
        link = f"{self.capture}/{name}"
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(path, link)
        report = f"{self.capture}/{name}.xml"
        return self.program(self.exe, [f"{name},{name}.xml,E"], report, ok_codes), report

    def io_floor(self, trace, image):
        # Wine's drive Z: is the Linux root.
        return self.program(self.floor, ["Z:" + trace, "Z:" + image, "floor.xml"],
                            f"{self.capture}/floor.xml")


def trace_of(image):
    trace = f"{image}.ranges"
    if not os.path.exists(trace):
        with open(trace, "w") as out:
            subprocess.run([tracer, image], stdout=out, check=True)
    text = open(trace).read()
    read = sum(int(line.split()[1]) for line in text.split("\n") if line[:1].isdigit())
    return trace, read, int(re.search(r"report (\d+)", text).group(1))


# The I/O floor reading nothing and writing an empty report: what starting a
# Wine process costs, so that the bridge goal is net of it.
start_trace = f"{WORK}/start.ranges"
with open(start_trace, "w") as out:
    out.write("report 0\n")

# Under Wine first, one architecture after the other, so neither slows the other.
wine_figures = {}
wine_start = {}
for group in DECODERS:
    with Wine(*group) as wine:
        wine_start[wine.arch] = measure_together([wine.io_floor(start_trace, start_trace)])[0][0]
        for label, image, files in images:
            trace = trace_of(image)[0]
            # A partial listing (exit 3) is a figure too: the note says how much;
            # so is unlisted data (7): the images made here from others keep the
            # structures of the trees they lost.
            job, report = wine.morvo(image, ok_codes=(0, 3, 7))
            with held(image):
                floor, (wall, peak, code) = measure_together([wine.io_floor(trace, image), job])
            listed = open(report, "rb").read().count(b"<file ")
            wine_figures[(wine.arch, label)] = (floor, (wall, peak, code), listed)



def bridge_goal(arch, label, wall):
    """A bridge disc is read as its two trees and their union: its time net of
    Wine's start against the sum of its UDF-only and ISO twins' (goal 1.15x)."""
    shape = label.split(" ", 1)[1]
    twins = [wine_figures.get((arch, f"{kind} {shape}")) for kind in ("udf", "iso")]
    if not all(twins):
        return ""
    start = wine_start[arch]
    ratio = (wall - start) / sum(twin[1][0] - start for twin in twins)
    return f", {ratio:.2f}x its twins' sum net of the Wine start (goal 1.15x)"


print("Wine start: " + ", ".join(f"{arch} {s:.3f} s" for arch, s in wine_start.items()))
print(f"{'image':17} {'tool':26} {'wall s':>8} {'peak MiB':>9} {'/floor':>8}")
for label, image, files in images:
    trace, read, report_size = trace_of(image)
    print(f"{label:17} image {os.path.getsize(image) / 2**20:.0f} MiB; listing reads "
          f"{read / 2**20:.1f} MiB; report {report_size / 2**20:.1f} MiB", flush=True)
    floor = None
    for arch, *_ in DECODERS:
        (floor, fpeak, _), (wall, peak, code), listed = wine_figures[(arch, label)]
        row(label, f"I/O floor (Wine {arch})", floor, fpeak, floor)
        note = f"files listed {listed:,} of {files:,}, exit {code}"
        if not label.startswith("iso"):
            iso = wine_figures.get((arch, "iso " + label.split(" ", 1)[1]))
            if iso:
                note += f", {wall / iso[1][0]:.2f}x its ISO twin"
        if label.startswith("bridge"):
            note += bridge_goal(arch, label, wall)
        row(label, f"MORVO.exe (Wine {arch})", wall, peak, floor, note)
    with held(image):
        wall, peak, code = measure([lister, "--quiet", image], ok_codes=(0, 3, 7))
        row(label, "morvo-list (native)", wall, peak, floor, f"exit {code}")
        # isoinfo reads ISO 9660 trees of plain images only.
        if label.startswith(("udf", "hfs", "raw")):
            continue
        wall, peak, _ = measure(["isoinfo", "-J", "-l", "-i", image])
    row(label, "isoinfo -J -l", wall, peak, floor)

shapes = f"{WORK}/hostile"
os.makedirs(shapes, exist_ok=True)
subprocess.run([hostile, shapes], check=True)
print("\nhostile shapes")
for path in sorted(glob.glob(f"{shapes}/*.iso")):
    name = os.path.basename(path)
    size = os.path.getsize(path) / 1024
    wall, peak, code = measure([lister, "--quiet", path], ok_codes=(0, 2, 3), runs=1)
    print(f"{name} ({size:.0f} KiB)")
    row("", "morvo-list (native)", wall, peak, None, f"exit {code}")
    for group in DECODERS:
        with Wine(*group) as wine:
            job, report = wine.morvo(path, ok_codes=(0, 2, 3))
            (wall, peak, code), = measure_together([job], runs=1)
            row("", f"MORVO.exe (Wine {wine.arch})", wall, peak, None,
                f"exit {code}, report {os.path.getsize(report) / 2**20:.1f} MiB")

print("\nbridge union shapes (native)", flush=True)
subprocess.run([bridge_shapes], check=True)
