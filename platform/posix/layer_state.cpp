// The state the file calls remember between them (layer_state.h), and the test seams that
// replace or forget it.

#include "layer_state.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// openat is variadic; this wrapper gives it a fixed signature that can be stored with the other
// calls.
int SystemOpen(int folder, const char* path, int flags, mode_t mode) {
  return openat(folder, path, flags, mode);
}

}  // namespace

namespace posix {

std::string g_current_directory;
bool g_current_known = false;
LastRegularFile g_last_regular = {};
struct stat g_current_status;
struct timespec g_current_birth = {0, -1};
bool g_current_status_known = false;
std::vector<EnteredFolder> g_entered;
int g_kept_folder = -1;
std::string g_kept_folder_path;

void DropKeptFolder() {
  // Descriptor 0 is valid, so only negative values mean none; the reset to -1 keeps a second call
  // from closing it again.
  if (g_kept_folder >= 0) close(g_kept_folder);
  g_kept_folder = -1;
  g_kept_folder_path.clear();
}

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {SystemOpen, pread, pwrite, ftruncate, close};
  return calls;
}

}  // namespace posix

using posix::g_current_known;
using posix::g_current_status_known;
using posix::g_entered;
using posix::SystemCalls;

FileSystemCalls& ActiveFileSystemCalls() { return SystemCalls(); }

// Assigns into the one shared object, so references already handed out see the system's calls
// again.
void RestoreFileSystemCalls() { SystemCalls() = {SystemOpen, pread, pwrite, ftruncate, close}; }

// The old directory text and status stay in place; the cleared flags mark them as unknown.
void ForgetCurrentDirectory() {
  posix::DropKeptFolder();
  g_current_known = false;
  g_current_status_known = false;
  g_entered.clear();
}
