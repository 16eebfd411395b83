#pragma once
// An open file as the open-file calls keep it: opened and read in open_files.cpp, asked what it
// is in file_information.cpp, its data ranges in file_ranges.cpp. A HANDLE of a file is one.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "file_hold.h"
#include "paths.h"
#include "platform_api.h"

namespace posix {

// An open file: its descriptor, its state when it was opened, and the position that ReadFile
// and WriteFile use. A query of the current folder needs no descriptor (fd -1). A query
// (O_PATH) keeps the name it was opened by, for ReOpenFile where /proc cannot reopen it. A file
// opened only to be read is asked its state the first time a caller wants it.
struct PosixFile {
  int fd;
  struct stat status;
  off_t position;
  std::string name;
  FileHold hold;
  bool held;                 // taken for this process alone
  bool reported;             // the request of another program for the held file was told
  bool status_known = true;  // status holds the file's state
  // The file's birth time, zero where none is kept; tv_nsec kBirthUnknown while not asked.
  struct timespec birth = {0, kBirthUnknown};
  off_t length = 0;  // a held file's length, which nobody else can change while leased
};

/// The file behind a handle; null for none.
PosixFile* FileOf(HANDLE handle);

/// The file's state, asked of the system the first time for a file opened only to be read;
/// null when it cannot be had.
const struct stat* StatusOf(PosixFile* file);

/// A held file that the hold no longer keeps for this process is written and cut no more:
/// false then, with ERROR_SHARING_VIOLATION for GetLastError.
bool MayChange(PosixFile* file);

}  // namespace posix
