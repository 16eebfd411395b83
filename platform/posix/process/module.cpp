// The module on POSIX systems: the running executable stands for it.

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
  // Cut short, the text fills the buffer and the answer is the buffer's size, as on Windows.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, path.data(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
