#include "tests/win32/wine_host.h"

#include "tests/win32/win32_test_support.h"

std::string UnixPath(const std::string& path) {
  typedef char*(CDECL * UnixFileName)(const wchar_t*);
  const UnixFileName convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  char* unix_path = convert(Widen(path).c_str());
  if (unix_path == nullptr) return "";
  std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool RunUnixShell(const std::string& script) {
  typedef LONG(CDECL * Spawn)(char* const argv[], int wait);
  const Spawn spawn = reinterpret_cast<Spawn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
  if (spawn == nullptr) return false;
  std::string shell = "/bin/sh", flag = "-ec", text = script;
  char* const argv[] = {&shell[0], &flag[0], &text[0], nullptr};
  return spawn(argv, TRUE) == 0;
}
