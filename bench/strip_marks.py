#!/usr/bin/env python3
"""Removes one byte-order mark from the start of every file under the given folders, in place.

    strip_marks.py PATH...

The benchmark's Python peer: what a short script does. UTF-32 is tried before UTF-16, whose
marks begin the same way. Only regular files are opened; a file without a mark is read no
further than its first four bytes.
"""

import os
import stat
import sys

MARKS = (b"\x00\x00\xFE\xFF", b"\xFF\xFE\x00\x00", b"\xFE\xFF", b"\xFF\xFE", b"\xEF\xBB\xBF")


def strip(path):
    with open(path, "rb") as file:
        head = file.read(4)
        mark = next((m for m in MARKS if head.startswith(m)), None)
        if mark is None:
            return
        rest = head[len(mark):] + file.read()
    with open(path, "r+b") as file:
        file.write(rest)
        file.truncate()


def walk(folder):
    for entry in os.scandir(folder):
        if entry.is_dir():
            walk(entry.path)
        elif entry.is_file():
            strip(entry.path)


def main():
    for path in sys.argv[1:]:
        mode = os.stat(path).st_mode
        if stat.S_ISDIR(mode):
            walk(path)
        elif stat.S_ISREG(mode):
            strip(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
