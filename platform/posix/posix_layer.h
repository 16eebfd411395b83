#pragma once
// What the POSIX layer offers beyond the Windows calls: the start of the process, and the
// seams that the tests use. The program itself never includes this header.

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "platform_api.h"

/// Quotes each argument so that the Windows split rules give back exactly argv, and joins them
/// with blanks. The program name cannot hold a quote under those rules; its quotes are dropped.
std::string BuildCommandLine(int argc, const char* const* argv);
/// Builds the command line from argv and keeps it for GetCommandLineA.
void RecordCommandLine(int argc, const char* const* argv);

/// Chooses the lead-byte ranges for a character-set name (nl_langinfo(CODESET)): 932, 936, 949
/// or 950 for the known double-byte sets, 0 for every other set, which has no lead bytes.
/// Answers the code page chosen.
int SelectLeadBytes(const char* codeset);

/// Listings opened by FindFirstFileA and not yet closed.
int OpenListingCount();

/// The system calls behind the open-file calls, for tests that inject failures.
struct FileSystemCalls {
  int (*open)(int folder, const char* path, int flags, mode_t mode);  // as openat

  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
};
/// The calls in use; the defaults are the system's.
FileSystemCalls& ActiveFileSystemCalls();
void RestoreFileSystemCalls();

/// Makes the profile calls read and copy files in steps of this many bytes, so that tests can
/// put a step boundary anywhere in a line; 0 restores the default step of 64 KiB.
void SetProfileReadStepForTesting(std::size_t bytes);

/// Makes GetModuleFileNameA answer this path instead of the executable's; null undoes it.
void SetModuleFileNameForTesting(const char* path);
/// Makes GetModuleFileNameA read this link instead of /proc/self/exe; one that names nothing
/// stands for a system without /proc. Null undoes it.
void SetSelfLinkForTesting(const char* path);
/// Makes GetModuleFileNameA take this as the path the process was started by, instead of the
/// one given to execve; null undoes it.
void SetStartPathForTesting(const char* path);

/// Records the current directory as the folder the process started in, against which a
/// relative start path is taken; nothing when it has no name. main calls it first of all.
void RecordProcessStart();

/// Forgets the remembered current directory, so that the next use asks the system again.
void ForgetCurrentDirectory();
