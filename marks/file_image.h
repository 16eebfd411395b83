#pragma once
// Reading a file's first bytes, and the rewrite of a marked file in place.

#include <cstddef>
#include <cstdint>

#include "marks/bom.h"
#include "platform/platform.h"

/// What the examination of a file saw: its first bytes, the mark they begin with, and, for a
/// file with a mark, the file as it was then (the rewrite checks it is still that file).
struct FileHead {
  unsigned char bytes[4];
  std::size_t count;
  const BomSignature* mark;             // null: no mark, and identity is not written
  BY_HANDLE_FILE_INFORMATION identity;  // asked once the mark is found
};

/// Reads the first bytes of the file and matches them; only a file with a mark is asked its
/// identity. With type_first the file is asked its type before a byte is read, for a path that
/// may name anything (one the user gave, a link): reading a console or a pipe can block.
/// Without it, what opens is read at once, which on POSIX fails for a folder or a FIFO before
/// a byte comes. False when it cannot be opened or read, or, asked, is not a regular file.
bool LoadFileHead(const char* path, bool type_first, FileHead* head);

/// A part of a file that holds data, [begin, end); the rest of the file is holes, which read
/// as zeros and take no space.
struct DataRange {
  std::uint64_t begin;
  std::uint64_t end;
};

/// The ranges of data of one file, in the order of the file, in a heap block of their own.
struct DataRangeList {
  DataRange* items;
  std::size_t count;
};

/// Reads the size bytes of the open file into a new heap block, owned by the caller: the ranges
/// of data are read, the holes between them are zeros that take no memory. Null when the
/// memory cannot hold the data or a read fails; *count is then not written, and *asked_for
/// tells whether the read failed because another program asked for the file.
unsigned char* LoadWholeFile(HANDLE file, std::uint64_t size, const DataRangeList& ranges,
                             std::size_t* count, bool* asked_for);

/// Rewrites the open file in place with the image's bytes after the first skip: each range of
/// data is written skip bytes nearer the start, the holes stay holes, and the file is cut after
/// the last byte. When any step fails, the original is written back, what the rewrite wrote
/// into holes is given back, the file is cut to its length, and the answer is false.
bool SaveWholeFile(HANDLE file, const unsigned char* image, std::size_t count, std::size_t skip,
                   const DataRangeList& ranges);

enum class RemoveOutcome {
  kRemoved,
  kLoadFailed,  // the file could not be held in memory or read
  kSaveFailed,  // it could not be rewritten, or it is no longer the file examined
};

/// Removes the mark from the file at path, provided that it is still the regular file examined,
/// unchanged, and still begins with that mark, and that no other program has it open; otherwise
/// leaves it alone. Nothing but that file is opened, and nobody else can open it meanwhile.
RemoveOutcome RemoveMark(const char* path, const FileHead& head, const BomSignature& mark);
