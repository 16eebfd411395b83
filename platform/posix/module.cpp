// The module and the memory on POSIX systems: the running executable stands for the module.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module_path.h"
#include "platform_api.h"
#include "test_seams.h"

namespace {

std::string g_module_file_name;  // set by the tests; empty: the executable's own

}  // namespace

HMODULE GetModuleHandleA(LPCSTR) {
  static int module_anchor;
  return reinterpret_cast<HMODULE>(&module_anchor);
}

void SetModuleFileNameForTesting(const char* path) {
  g_module_file_name = path != nullptr ? path : "";
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (size == 0) return 0;
  const std::string path = !g_module_file_name.empty() ? g_module_file_name : FindExecutable();
  if (path.empty()) {
    buffer[0] = '\0';
    return 0;
  }
  const DWORD kept = path.size() < size - 1 ? static_cast<DWORD>(path.size()) : size - 1;
  std::memcpy(buffer, path.data(), kept);
  buffer[kept] = '\0';
  return kept;
}

// Read with plain calls into a buffer of its own: the program asks before every whole load.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char text[8192];
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = read(fd, text + held, sizeof text - 1 - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    text[held] = '\0';
    // Both lines come first; the rest of the file is not needed.
    const char* line = std::strstr(text, "MemAvailable:");
    if (held == sizeof text - 1 || (line != nullptr && std::strchr(line, '\n') != nullptr)) break;
  }
  close(fd);
  text[held] = '\0';

  unsigned long long total = 0, available = 0;
  bool have_available = false;
  for (const char* line = text; *line != '\0';) {
    unsigned long long* value = nullptr;
    const char* number = nullptr;
    if (std::strncmp(line, "MemTotal:", 9) == 0) {
      value = &total;
      number = line + 9;
    } else if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      value = &available;
      number = line + 13;
      have_available = true;
    }
    if (value != nullptr) *value = std::strtoull(number, nullptr, 10) * 1024;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  if (!have_available) return FALSE;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->dwMemoryLoad = total > 0 ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  return TRUE;
}
