#pragma once
// The examination of one file: its first bytes read and matched against the marks, and, for a
// marked file, the user's answer in the file dialog. What it finds is what the rewrite
// (rewrite.h) is given; it never calls the rewrite, nor the rewrite it.

#include <cstddef>

#include "marks/bom.h"
#include "marks/identity_set.h"
#include "platform/platform.h"
#include "settings/options.h"

/// What the examination of a file saw: its first bytes, the mark they begin with, and, for a
/// file with a mark, the file as it was then (the rewrite checks it is still that file).
struct FileHead {
  bool disk_file;  // false: what opened is no disk file (a device, a pipe) and was not read
  unsigned char bytes[4];
  std::size_t count;
  const BomSignature* mark;         // null: no mark, and info and id are not written
  BY_HANDLE_FILE_INFORMATION info;  // asked once the mark is found
  VolumeFileId id;                  // what the run remembers it by, asked with info
};

/// Reads the first bytes of the file and matches them; only a file with a mark is asked its
/// identity. What opens is asked its type before a byte is read: whatever a name leads to (a
/// link to a serial port, a device the listing took for a file, a FIFO put in its place), a read
/// of anything but a disk file can block or never end: it is closed unread, and disk_file
/// tells so. False when it cannot be opened or read, or is not a regular file.
bool LoadFileHead(const char* path, FileHead* head);

/// What the user answered for a marked file.
enum class FileAnswer {
  kGoOn,   // OK: the file counts as handled, and its mark goes when removal is on
  kSkip,   // skipped, or a removal question that could not be asked
  kAbort,  // the run ends here
};

/// Shows the file dialog for the marked file at path: the removal question when options has
/// kDelete, the information alone otherwise. A dialog that cannot be shown answers kGoOn for
/// the information and kSkip for the question: a question not asked was not answered yes.
FileAnswer AskAboutFile(const Options& options, const char* path, const BomSignature& mark);
