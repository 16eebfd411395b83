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
  bool disk_file;  // false: what opened is no disk file (a device, a pipe) and was not read
  unsigned char bytes[4];
  std::size_t count;
  const BomSignature* mark;             // null: no mark, and identity is not written
  BY_HANDLE_FILE_INFORMATION identity;  // asked once the mark is found
  FileIdentity once;                    // what the run remembers it by, asked with identity
};

/// Reads the first bytes of the file and matches them; only a file with a mark is asked its
/// identity. What opens is asked its type before a byte is read: whatever a name leads to (a
/// link to a serial port, a device the listing took for a file, a FIFO put in its place), a read
/// of anything but a disk file can block or never end: it is closed unread, and disk_file
/// tells so. False when it cannot be opened or read, or is not a regular file.
bool LoadFileHead(const char* path, FileHead* head);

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
