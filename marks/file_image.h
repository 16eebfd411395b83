#pragma once
// Reading a file's first bytes, and the rewrite of a marked file in place.

#include <cstddef>
#include <cstdint>

#include "marks/bom.h"
#include "platform/platform.h"

/// What the examination of a file saw: its first bytes, and the file as it was then.
struct FileHead {
  unsigned char bytes[4];
  std::size_t count;
  BY_HANDLE_FILE_INFORMATION identity;
};

/// Reads the first bytes of a regular file. False when it cannot be opened or read, or is not a
/// regular file.
bool LoadFileHead(const char* path, FileHead* head);

/// Reads size bytes from the start of the open file into a new heap block, owned by the caller.
/// Null when the memory cannot hold them or a read fails; *count is then not written.
unsigned char* LoadWholeFile(HANDLE file, std::uint64_t size, std::size_t* count);

/// Rewrites the open file in place with the image's bytes after the first skip: they are
/// written at its start and the file is cut after them. When any step fails, the whole image is
/// written back and the file cut to its length, and the answer is false.
bool SaveWholeFile(HANDLE file, const unsigned char* image, std::size_t count, std::size_t skip);

enum class RemoveOutcome {
  kRemoved,
  kLoadFailed,  // the file could not be held in memory or read
  kSaveFailed,  // it could not be rewritten, or it is no longer the file examined
};

/// Removes the mark from the file at path, provided that it is still the file examined and
/// still begins with that mark; otherwise leaves it alone.
RemoveOutcome RemoveMark(const char* path, const FileHead& head, const BomSignature& mark);
