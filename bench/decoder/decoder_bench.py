#!/usr/bin/env python3
"""Lists two generated images (20,000 files in 200 directories, 200,000 files
in 2,000 directories) with the decoder's native lister and with isoinfo and
bsdtar, and prints wall time and peak memory of each and the ratios; then,
for each MORVO.exe given (one per architecture, each with its Wine prefix),
the end-to-end time through MORVO.exe, the architectures side by side.

usage: decoder_bench.py SOURCE_DIR WORK_DIR [ARCH MORVO_EXE WINE_RUN WINEPREFIX]...
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

SRC, WORK = sys.argv[1], sys.argv[2]
if (len(sys.argv) - 3) % 4:
    raise SystemExit(__doc__)
DECODERS = [sys.argv[i:i + 4] for i in range(3, len(sys.argv), 4)]
RUNS = 5
os.makedirs(WORK, exist_ok=True)


def build_lister():
    """The portable reader built natively with -O2 and no sanitizers."""
    out = f"{WORK}/morvo-list"
    sources = glob.glob(f"{SRC}/src/decoder/image/*.cpp") + [
        f"{SRC}/src/report/xml_escape.cpp", f"{SRC}/src/decoder/morvo_list_main.cpp"]
    flags = []
    udf = glob.glob(f"{SRC}/src/decoder/udf/*.cpp")
    if udf:
        sources += udf
        flags.append("-DCDAUDIT_HAVE_UDF=1")
    subprocess.run(["c++", "-O2", "-std=c++20", "-DNDEBUG", f"-I{SRC}/src", *flags, *sources,
                    "-o", out], check=True)
    return out


def make_image(name, dirs, files_per_dir):
    image = f"{WORK}/{name}.iso"
    if os.path.exists(image):
        return image
    tree = f"{WORK}/{name}-tree"
    shutil.rmtree(tree, ignore_errors=True)
    for d in range(dirs):
        folder = f"{tree}/dir{d // 100:02d}/sub{d:04d}"
        os.makedirs(folder)
        for f in range(files_per_dir):
            with open(f"{folder}/file-{f:03d}.dat", "wb") as out:
                out.write(b"x" * (f % 7))
    subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", image, tree], check=True)
    shutil.rmtree(tree)
    return image


def measure(cmd, cwd=None, env=None, ok_codes=(0,)):
    """Median wall time (s) and largest peak RSS (MiB) over RUNS runs, taken
    by /usr/bin/time so that no parent's memory is counted."""
    walls, peak = [], 0
    stats = f"{WORK}/time.out"
    for _ in range(RUNS):
        with open(os.devnull, "wb") as devnull:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%x %M", *cmd],
                                  stdout=devnull, stderr=devnull, cwd=cwd, env=env)
            walls.append(time.perf_counter() - start)
        code, rss = open(stats).read().split()[-2:]
        if int(code) not in ok_codes:
            raise SystemExit(f"{cmd[0]} failed with {code}")
        peak = max(peak, int(rss) / 1024)
    return statistics.median(walls), peak


lister = build_lister()
images = [("20k", make_image("files-20k", 200, 100)), ("200k", make_image("files-200k", 2000, 100))]
print(f"{'image':6} {'tool':22} {'wall s':>8} {'peak MiB':>9} {'wall/ours':>10} {'mem/ours':>9}")
for label, image in images:
    results = [("morvo-list (ours)", measure([lister, image])),
               ("isoinfo -J -l -i", measure(["isoinfo", "-J", "-l", "-i", image])),
               ("bsdtar -tvf", measure(["bsdtar", "-tvf", image]))]
    ours_wall, ours_mem = results[0][1]
    for tool, (wall, mem) in results:
        print(f"{label:6} {tool:22} {wall:8.3f} {mem:9.1f} {wall / ours_wall:10.2f} "
              f"{mem / ours_mem:9.2f}")
    print(f"{label:6} image {os.path.getsize(image) / 2**20:.1f} MiB")


def decoder_figures(exe, wine_run, prefix):
    """Wine's bare start of MORVO.exe, then the median end-to-end time and the
    report's size for each image."""
    env = dict(os.environ, WINEPREFIX=prefix)
    capture = f"{WORK}/capture-{os.path.basename(os.path.dirname(prefix))}"
    os.makedirs(capture, exist_ok=True)
    # One persistent wineserver, so the figures are the decoder's, not Wine's start.
    subprocess.run([wine_run, "--prefix", prefix, "cmd", "/c", "exit", "0"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env)
    figures = {}
    try:
        figures["start"] = measure([wine_run, "--prefix", prefix, exe], cwd=capture, env=env,
                                   ok_codes=(1,))[0]
        for label, image in images:
            name = os.path.basename(image)
            link = f"{capture}/{name}"
            if not os.path.exists(link):
                os.symlink(image, link)
            walls = []
            for _ in range(RUNS):
                report = f"{capture}/{name}.xml"
                if os.path.exists(report):
                    os.remove(report)
                start = time.perf_counter()
                subprocess.run([wine_run, "--prefix", prefix, exe, f"{name},{name}.xml,E"],
                               cwd=capture, env=env, check=True)
                walls.append(time.perf_counter() - start)
            figures[label] = (statistics.median(walls),
                              os.path.getsize(f"{capture}/{name}.xml") / 2**20)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    return figures


if DECODERS:
    results = [(arch, decoder_figures(exe, wine_run, prefix))
               for arch, exe, wine_run, prefix in DECODERS]
    print()
    print("MORVO.exe under Wine, median of", RUNS, "runs, seconds")
    print(f"{'':34}" + "".join(f"{arch:>10}" for arch, _ in results))
    print(f"{'wine start without work (bad args)':34}" +
          "".join(f"{figures['start']:10.3f}" for _, figures in results))
    for label, _ in images:
        print(f"{label + ' end to end':34}" +
              "".join(f"{figures[label][0]:10.3f}" for _, figures in results))
    for label, _ in images:
        print(f"{label + ' report MiB':34}" +
              "".join(f"{figures[label][1]:10.1f}" for _, figures in results))
