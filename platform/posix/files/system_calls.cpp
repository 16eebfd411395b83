// The system calls behind the file calls (system_calls.h), and the test seams that replace them.

#include "system_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

int SystemOpen(int folder, const char* path, int flags, mode_t mode) {
  return openat(folder, path, flags, mode);
}

}  // namespace

namespace posix {

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {SystemOpen, pread, pwrite, ftruncate, close};
  return calls;
}

}  // namespace posix

FileSystemCalls& ActiveFileSystemCalls() { return posix::SystemCalls(); }

void RestoreFileSystemCalls() {
  posix::SystemCalls() = {SystemOpen, pread, pwrite, ftruncate, close};
}
