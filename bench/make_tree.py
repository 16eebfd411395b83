#!/usr/bin/env python3
"""Makes the benchmark's file tree: the same tree for the same seed and file count.

    make_tree.py ROOT [--files N] [--seed S] [--mark-free-root ROOT2] [--manifest FILE]
    make_tree.py --one FILE --size BYTES [--seed S]

The tree holds N files in folders six deep, 4 per level for 100,000 files (5,460 folders),
fewer per level for smaller trees. Most files hold 1 to 64 KiB of text (sizes spread evenly
on a log scale), about 2 in 10,000 hold 1 to 8 MiB. Each file's text is encoded in the scheme
its mark names, so the peers that decode the text see what they would see in real files.

With --mark-free-root the same tree is also written to ROOT2 with every mark left out: the tree
on which tools only look. The manifest describes ROOT, one line per file: relative path, kind,
size, and the SHA-256 of the bytes that must remain after one run that removes one mark.
"""

import argparse
import hashlib
import math
import os
import random
import sys

# The byte-order marks: U+FEFF in each encoding scheme, with the codec of the text after it.
MARKS = {
    "utf8": (b"\xEF\xBB\xBF", "utf-8"),
    "utf16le": (b"\xFF\xFE", "utf-16-le"),
    "utf16be": (b"\xFE\xFF", "utf-16-be"),
    "utf32le": (b"\xFF\xFE\x00\x00", "utf-32-le"),
    "utf32be": (b"\x00\x00\xFE\xFF", "utf-32-be"),
}

# Share of files, in per cent of all files, by what begins them. What is left is plain UTF-8
# text without a mark.
KIND_SHARES = [
    ("utf8", 30.0),
    ("utf16le", 4.0),
    ("utf16be", 2.0),
    ("utf32le", 1.0),
    ("utf32be", 1.0),
    ("double", 1.0),   # the same mark twice, then text
    ("empty", 0.2),
    ("one_byte", 0.2),
    ("mark_only", 0.2),
]
# The mark of a two-mark or mark-only file, weighted as the single marks are.
MARK_WEIGHTS = [("utf8", 30), ("utf16le", 4), ("utf16be", 2), ("utf32le", 1), ("utf32be", 1)]

BIG_SHARE = 0.0002
DEPTH = 6
KIB = 1024
MIB = 1024 * 1024

WORDS = (
    "the of and to in is that for it as with was on be by this are or from at which an not "
    "have has had but all were when we there can more one their if will about so no file text "
    "line value return count folder mark byte order encoding reader writer program option "
    "café naïve façade déjà Straße Grüße über señor año niño смысл текст файл данные "
    "κείμενο αρχείο 文字 ファイル 日本語 中文 文本 한국어 파일 👍 ✓ → ★"
).split()


def make_pool(rng, characters):
    """A long text of words and lines; each file's text is a slice of it."""
    parts = []
    total = 0
    line = 0
    while total < characters:
        word = rng.choice(WORDS)
        line += len(word) + 1
        if line > rng.randint(40, 100):
            parts.append(word + "\n")
            line = 0
        else:
            parts.append(word + " ")
        total += len(word) + 1
    return "".join(parts)


def folder_fanout(files):
    """Folders per level so that the tree holds about one folder for every 20 files."""
    wanted = max(1, files // 20)

    def folders(fanout):
        return sum(fanout ** level for level in range(1, DEPTH + 1))

    fanout = 1
    while folders(fanout + 1) <= wanted or (
            folders(fanout + 1) - wanted < wanted - folders(fanout)):
        fanout += 1
    return fanout


def folder_paths(fanout):
    paths = []
    level = [""]
    for _ in range(DEPTH):
        level = [os.path.join(parent, "d%d" % i) for parent in level for i in range(fanout)]
        paths.extend(level)
    return paths


def weighted(rng, table):
    total = sum(weight for _, weight in table)
    pick = rng.random() * total
    for name, weight in table:
        pick -= weight
        if pick < 0:
            return name
    return table[-1][0]


def text_bytes(rng, pool, codec, size):
    """About size bytes of the pool's text, encoded with codec, cut at a whole character."""
    per_char = {"utf-8": 1.15, "utf-16-le": 2, "utf-16-be": 2, "utf-32-le": 4, "utf-32-be": 4}
    characters = max(1, int(size / per_char[codec]))
    pieces = []
    while characters > 0:
        piece = min(characters, len(pool) // 2)
        start = rng.randrange(0, len(pool) - piece)
        pieces.append(pool[start:start + piece])
        characters -= piece
    return "".join(pieces).encode(codec)


def file_content(rng, pool, kind, size):
    """The kind's name as the manifest gives it, the marks that begin the file, and its text."""
    if kind == "empty":
        return kind, b"", b""
    if kind == "one_byte":
        return kind, b"", bytes([rng.choice(b"aZ\n\xEF\xFF\xFE\x00")])
    if kind == "none":
        return kind, b"", text_bytes(rng, pool, "utf-8", size)
    if kind in MARKS:
        mark, codec = MARKS[kind]
        return kind, mark, text_bytes(rng, pool, codec, size)
    scheme = weighted(rng, MARK_WEIGHTS)
    mark, codec = MARKS[scheme]
    if kind == "mark_only":
        return kind + "_" + scheme, mark, b""
    return kind + "_" + scheme, mark + mark, text_bytes(rng, pool, codec, size)


def file_size(rng):
    if rng.random() < BIG_SHARE:
        return int(math.exp(rng.uniform(math.log(MIB), math.log(8 * MIB))))
    return int(math.exp(rng.uniform(math.log(KIB), math.log(64 * KIB))))


def file_kind(rng):
    pick = rng.random() * 100
    for name, share in KIND_SHARES:
        pick -= share
        if pick < 0:
            return name
    return "none"


def make_tree(root, files, seed, mark_free_root, manifest_path):
    rng = random.Random(seed)
    pool = make_pool(rng, 5 * MIB)
    folders = folder_paths(folder_fanout(files))
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        if mark_free_root:
            os.makedirs(os.path.join(mark_free_root, folder), exist_ok=True)

    extensions = [".txt", ".md", ".csv", ".c", ".h", ".html", ".json", ".ini", ""]
    manifest = open(manifest_path, "w", encoding="utf-8") if manifest_path else None
    for number in range(files):
        folder = rng.choice(folders)
        name = "f%06d%s" % (number, rng.choice(extensions))
        kind, marks, text = file_content(rng, pool, file_kind(rng), file_size(rng))
        content = marks + text
        relative = os.path.join(folder, name)
        with open(os.path.join(root, relative), "wb") as out:
            out.write(content)
        if mark_free_root:
            with open(os.path.join(mark_free_root, relative), "wb") as out:
                out.write(text)
        if manifest:
            # One run removes one mark: the second of a two-mark file stays.
            removed = len(marks) // 2 if kind.startswith("double_") else len(marks)
            remaining = hashlib.sha256(content[removed:]).hexdigest()
            manifest.write("%s\t%s\t%d\t%s\n" % (relative, kind, len(content), remaining))
    if manifest:
        manifest.close()


def make_one(path, size, seed):
    """One file of size bytes: the UTF-8 mark, then text."""
    rng = random.Random(seed)
    block = make_pool(rng, 4 * MIB).encode("utf-8")
    with open(path, "wb") as out:
        out.write(MARKS["utf8"][0])
        left = size - len(MARKS["utf8"][0])
        while left > 0:
            piece = block[:left]
            out.write(piece)
            left -= len(piece)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--mark-free-root")
    parser.add_argument("--manifest")
    parser.add_argument("--one")
    parser.add_argument("--size", type=int, default=1 << 30)
    args = parser.parse_args()
    if args.one:
        make_one(args.one, args.size, args.seed)
    elif args.root:
        make_tree(args.root, args.files, args.seed, args.mark_free_root, args.manifest)
    else:
        parser.error("give ROOT or --one FILE")
    return 0


if __name__ == "__main__":
    sys.exit(main())
