#!/usr/bin/env bash
# Makes the images the other-name tests read: pycdlib's trees naming one
# file's data apart (Rock Ridge against Joliet), and the common tools' own
# forms of long and awkward names, which are no other names.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -rf tree hybrid ./*.iso
export TZ=UTC
quiet() { "$@" >/dev/null 2>&1 || echo "make_other_name_fixtures: failed: $*" >&2; }

mkdir -p tree/docs
long=a-very-long-file-name-that-goes-on-well-beyond-what-joliet-keeps-of-it-0123456789
printf 'one\n' >"tree/$long.txt"
printf 'two\n' >"tree/docs/$long-again.docx"
printf 'three\n' >tree/a:b.txt
printf 'four\n' >'tree/docs/what?*.txt'
quiet xorriso -outdev xorriso-long.iso -joliet on -rockridge on -map tree /
quiet genisoimage -J -R -joliet-long -o gen-long.iso tree
quiet genisoimage -J -R -o gen-long-64.iso tree

/usr/bin/python3 - <<'PY'
import io, pycdlib

def image(path, files, dirs=()):
    iso = pycdlib.PyCdlib()
    iso.new(joliet=3, rock_ridge='1.09')
    for d, rr, j in dirs:
        iso.add_directory(d, rr_name=rr, joliet_path=j)
    for i, (iso_path, rr, j) in enumerate(files):
        data = (b'%d' % i) * (100 + i)
        iso.add_fp(io.BytesIO(data), len(data), iso_path, rr_name=rr, joliet_path=j)
    iso.write(path)
    iso.close()

# The same data: harmless in Joliet, not so in Rock Ridge; a folder of
# its own name there.
image('pycdlib-renamed.iso',
      [('/HARMLESS.TXT;1', 'secret.docx', '/harmless.txt'),
       ('/SAME.TXT;1', 'same.txt', '/same.txt'),
       ('/DOCS/REPORT.TXT;1', 'payroll.xlsx', '/docs/report.txt'),
       ('/MISC/NOTES.TXT;1', 'notes.txt', '/misc/notes.txt')],
      [('/DOCS', 'docs', '/docs'), ('/MISC', 'private', '/misc')])
# The same data in another folder of each tree: Joliet's is listed, Rock
# Ridge's place is another name; one folder has names of both kinds there.
image('pycdlib-moved.iso',
      [('/DOCS/MOVED.TXT;1', 'moved.txt', '/misc/moved.txt'),
       ('/DOCS/KEPT.TXT;1', 'renamed.txt', '/docs/kept.txt')],
      [('/DOCS', 'docs', '/docs'), ('/MISC', 'misc', '/misc')])
# Joliet's own truncation of a long Rock Ridge name, and its replacements.
long = 'x' * 70 + '.txt'
image('pycdlib-truncated.iso',
      [('/LONG.TXT;1', long, '/' + long[:60] + '.txt'),
       ('/COLON.TXT;1', 'a:b.txt', '/a_b.txt')])
# More differing names than the budget holds, in folders of their own.
files, dirs = [], []
for d in range(40):
    dirs.append(('/D%d' % d, 'd%d' % d, '/d%d' % d))
    for f in range(10):
        files.append(('/D%d/F%d.TXT;1' % (d, f), 'hidden-%d-%d.docx' % (d, f),
                      '/d%d/f%d.txt' % (d, f)))
image('pycdlib-many.iso', files, dirs)

# A bridge disc: UDF's names are listed, Rock Ridge's and Joliet's for the
# same data are compared with them.
iso = pycdlib.PyCdlib()
iso.new(joliet=3, rock_ridge='1.09', udf='2.60')
iso.add_directory('/DOCS', rr_name='docs', joliet_path='/docs', udf_path='/docs')
for i, (iso_path, rr, j, u) in enumerate([
        ('/HARMLESS.TXT;1', 'secret.docx', '/harmless.txt', '/harmless.txt'),
        ('/SAME.TXT;1', 'same.txt', '/same.txt', '/same.txt'),
        ('/DOCS/REPORT.TXT;1', 'report.txt', '/docs/payroll.xlsx', '/docs/report.txt'),
        ('/LONG.TXT;1', long, '/' + long[:60] + '.txt', '/' + long)]):
    data = (b'%d' % i) * (100 + i)
    iso.add_fp(io.BytesIO(data), len(data), iso_path, rr_name=rr, joliet_path=j, udf_path=u)
iso.write('pycdlib-udf-renamed.iso')
iso.close()
PY

# A hybrid's ISO trees: xorriso's Joliet name patched to another of its length.
mkdir -p hybrid
printf 'five\n' >hybrid/secretfile.txt
quiet xorriso -outdev xorriso-hfsplus.iso -joliet on -rockridge on -hfsplus on -map hybrid /
/usr/bin/python3 - <<'PY'
data = bytearray(open('xorriso-hfsplus.iso', 'rb').read())
old, new = 'secretfile'.encode('utf-16-be'), 'harmlessxx'.encode('utf-16-be')
at = 0
while (at := data.find(old, at + 1)) > 0:
    if data[at - 1] in (28, 32):  # a directory record's identifier
        data[at:at + len(old)] = new
open('xorriso-hfsplus-renamed.iso', 'wb').write(data)
PY
# The same hybrid with its HFS+ name patched instead (catalog key and thread).
/usr/bin/python3 - <<'PY'
data = bytearray(open('xorriso-hfsplus.iso', 'rb').read())
old, new = 'secretfile.txt'.encode('utf-16-be'), 'harmlessxx.txt'.encode('utf-16-be')
at = 0
while (at := data.find(old, at + 1)) > 0:
    if data[at - 2:at] == b'\x00\x0e':  # HFS+ names carry their length
        data[at:at + len(old)] = new
open('xorriso-hfsplus-hfs-renamed.iso', 'wb').write(data)
PY
# Classic HFS cuts the long names and puts "%" for ":": no other names.
quiet genisoimage -J -R -hfs -o gen-hfs.iso tree
