#pragma once
// Reading a file's first bytes, and the rewrite of a marked file in place.

#include <cstddef>
#include <cstdint>

#include "marks/bom.h"
#include "marks/identity_set.h"
#include "platform/platform.h"

/// What the examination of a file saw: its first bytes, the mark they begin with, and, for a
/// file with a mark, the file as it was then (the rewrite checks it is still that file).
struct FileHead {
  unsigned char bytes[4];
  std::size_t count;
  const BomSignature* mark;             // null: no mark, and identity is not written
  BY_HANDLE_FILE_INFORMATION identity;  // asked once the mark is found
  FileIdentity once;                    // what the run remembers it by, asked with identity
};

/// Reads the first bytes of the file and matches them; only a file with a mark is asked its
/// identity. With type_first the file is asked its type before a byte is read, for a path that
/// may name anything (one the user gave, a link): reading a console or a pipe can block.
/// Without it, what opens is read at once, which on POSIX fails for a folder or a FIFO before
/// a byte comes. False when it cannot be opened or read, or, asked, is not a regular file.
bool LoadFileHead(const char* path, bool type_first, FileHead* head);

enum class RemoveOutcome {
  kRemoved,
  kLoadFailed,  // a read of the file failed, or the rewrite's buffer could not be had
  kSaveFailed,  // it could not be rewritten, or it is no longer the file examined
};

/// Removes the mark from the file at path, provided that it is still the regular file examined,
/// unchanged, and still begins with that mark, and that no other program has it open; otherwise
/// leaves it alone. Nothing but that file is opened, and nobody else can open it meanwhile. The
/// text moves in steps of a fixed buffer, whatever the file's size; a rewrite that fails moves
/// it back, and the file then holds exactly its original bytes.
RemoveOutcome RemoveMark(const char* path, const FileHead& head, const BomSignature& mark);
