// Where the running executable lies, on POSIX systems: the link that /proc keeps to it, or,
// where /proc is not mounted (a container or chroot without it, a system still starting), the
// path it was started by.

#include "module_path.h"

#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "posix_layer.h"
#include "test_seams.h"

namespace {

constexpr char kSelfLink[] = "/proc/self/exe";
std::string g_self_link = kSelfLink;

std::string g_start_path;  // set by the tests
bool g_start_path_set = false;

// The folder the process started in; empty when it had no name or was not recorded.
std::string g_start_folder;

std::string ByLink() {
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t length = readlink(g_self_link.c_str(), target.data(), target.size() - 1);
  return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : std::string();
}

// The path given to execve (AT_EXECFN), as absolute or relative as the starter wrote it: a
// relative one is taken against the folder the process started in, which the current directory
// may no longer be. Links are resolved as the system's own link resolves them. A path that
// names no regular file is not the executable: one given as /dev/fd/N (fexecve) names nothing
// without /proc.
std::string ByStartPath() {
  const char* started =
      g_start_path_set ? g_start_path.c_str() : reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return "";
  std::string absolute;
  if (started[0] == '/') {
    absolute = started;
  } else if (!g_start_folder.empty()) {
    absolute = g_start_folder + '/' + started;
  } else {
    return "";
  }
  char real[PATH_MAX];
  struct stat status;
  if (realpath(absolute.c_str(), real) == nullptr || stat(real, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return "";
  }
  return real;
}

}  // namespace

void SetSelfLinkForTesting(const char* path) { g_self_link = path != nullptr ? path : kSelfLink; }

void SetStartPathForTesting(const char* path) {
  g_start_path_set = path != nullptr;
  g_start_path = path != nullptr ? path : "";
}

void RecordProcessStart() {
  std::vector<char> folder(PATH_MAX + 1);
  // A removed folder or one longer than the limit has no name (getcwd fails); old C libraries
  // answered "(unreachable)..." for a folder outside the root instead of failing.
  const bool named = getcwd(folder.data(), folder.size()) != nullptr && folder[0] == '/';
  g_start_folder = named ? folder.data() : "";
}

std::string FindExecutable() {
  const std::string linked = ByLink();
  return !linked.empty() ? linked : ByStartPath();
}
