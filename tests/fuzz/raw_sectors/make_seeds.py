#!/usr/bin/env python3
"""Writes the raw sector seeds into corpus/ from the ISO 9660 corpus's small
tool-made image (run by hand when the generator changes)."""
import importlib.util
import os

here = os.path.dirname(os.path.abspath(__file__))
module_spec = importlib.util.spec_from_file_location(
    "raw_sectors", os.path.join(here, "..", "..", "support", "raw_sectors.py"))
raw = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(raw)

with open(os.path.join(here, "..", "iso9660", "corpus", "tool-plain.iso"), "rb") as f:
    plain = f.read()
seeds = {
    "mode1-2352.bin": ("mode1-2352", {}),
    "mode2-form1-2352.bin": ("mode2-2352", {}),
    "mode2-2336.bin": ("mode2-2336", {}),
    "mode1-2448.bin": ("mode1-2448", {}),
    "mode2-form2-tail.bin": ("mode2-2352", {"form2": [(18, 14)]}),
    "mode1-bad-edc-root.bin": ("mode1-2352", {"corrupt": {23, 24}}),
    "mode2-bad-address.bin": ("mode2-2352", {"bad_address": {23}}),
    "mode2-2336-bad-edc.bin": ("mode2-2336", {"corrupt": {25, 27}}),
}
for name, (fmt, kw) in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(raw.convert(fmt, plain, **kw))

# A track placed after audio tracks, its file system addressed from there;
# its first 40 sectors hold every descriptor and directory.
import subprocess
import tempfile
with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "tree", "D"))
    with open(os.path.join(work, "tree", "D", "A.TXT"), "w") as f:
        f.write("a\n")
    image = os.path.join(work, "placed.iso")
    subprocess.run(["genisoimage", "-quiet", "-R", "-C", "0,5000", "-o", image,
                    os.path.join(work, "tree")], check=True, stderr=subprocess.DEVNULL)
    with open(image, "rb") as f:
        placed = f.read()[:40 * 2048]
    with open(os.path.join(here, "corpus", "mode1-placed-at-5000.bin"), "wb") as f:
        f.write(raw.convert("mode1-2352", placed, first_lba=5000))
