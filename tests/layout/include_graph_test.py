#!/usr/bin/env python3
"""The include-graph check on small trees: it must pass a tree without cycles,
name a cycle of files and a cycle of folders that no file cycle shows, and
take an include it can't find for no edge.
usage: include_graph_test.py CHECK"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # what, {file: its includes}, exit code, lines the output must hold, lines it must not
    ('a tree without cycles',
     {'src/a/x.h': ['b/y.h'], 'src/b/y.h': [], 'tools/t/main.cpp': ['a/x.h', 'cdaudit.h'],
      'include/cdaudit.h': []},
     0, ['  a -> b', '  tools/t -> a, include', 'no include cycles'], []),
    ('a file cycle inside one folder',
     {'src/a/x.h': ['a/y.h'], 'src/a/y.h': ['x.h']},
     1, ['file-level cycle: src/a/x.h -> src/a/y.h -> src/a/x.h'], ['folder-level cycle']),
    ('a file that includes itself',
     {'src/a/x.h': ['x.h']},
     1, ['file-level cycle: src/a/x.h -> src/a/x.h'], []),
    ('a folder cycle no file cycle shows',
     {'src/a/x.h': ['b/y.h'], 'src/b/y.h': [], 'src/b/z.cpp': ['a/w.h'], 'src/a/w.h': []},
     1, ['folder-level cycle: a -> b -> a'], ['file-level cycle']),
    ('an include found nowhere',
     {'src/a/x.cpp': ['gtest/gtest.h', 'a/missing.h']},
     0, ['  a -> (nothing)', 'no include cycles'], []),
]


def main():
    check = sys.argv[1]
    failures = 0
    for what, tree, code, present, absent in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, includes in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), 'w') as f:
                    f.write('#pragma once\n' + ''.join(f'#include "{i}"\n' for i in includes))
            run = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        lines = run.stdout.splitlines()
        problems = [f'exit code {run.returncode}, expected {code}'] if run.returncode != code else []
        problems += [f'no line "{p}"' for p in present if p not in lines]
        problems += [f'a line starting "{a}"' for a in absent if any(l.startswith(a) for l in lines)]
        if problems:
            failures += 1
            print(f'FAIL {what}: ' + '; '.join(problems) + '\n' + run.stdout + run.stderr)
        else:
            print(f'ok   {what}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
