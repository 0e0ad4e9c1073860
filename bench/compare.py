#!/usr/bin/env python3
"""Checks that two repository folders hold the same build.

    bench/compare.py <expected folder> <actual folder>

Every file must be present in both, with the same bytes; versioning.json is
compared with its "buildTime" digits masked. Exits 1 and lists what differs.
"""

import os
import re
import sys

BUILD_TIME = re.compile(rb'"buildTime":[0-9]+')


def files(root):
    found = {}
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in names:
            full = os.path.join(folder, name)
            found[os.path.relpath(full, root)] = full
    return found


def content(path, rel):
    with open(path, "rb") as f:
        data = f.read()
    if rel == "versioning.json":
        data = BUILD_TIME.sub(b'"buildTime":0', data)
    return data


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: compare.py <expected folder> <actual folder>\n")
        return 2
    expected, actual = files(sys.argv[1]), files(sys.argv[2])
    problems = []
    for rel in sorted(expected.keys() - actual.keys()):
        problems.append(f"missing: {rel}")
    for rel in sorted(actual.keys() - expected.keys()):
        problems.append(f"extra: {rel}")
    for rel in sorted(expected.keys() & actual.keys()):
        if content(expected[rel], rel) != content(actual[rel], rel):
            problems.append(f"differs: {rel}")
    for line in problems[:20]:
        print(line)
    if len(problems) > 20:
        print(f"... and {len(problems) - 20} more")
    if not problems:
        print(f"same: {len(expected)} files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
