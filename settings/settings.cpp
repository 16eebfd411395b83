#include "settings/settings.h"

#include <cstring>

#include "platform/platform.h"
#include "settings/option_table.h"

namespace {

constexpr char kSettingsFileName[] = "_setting.ini";
constexpr char kSection[] = "Velmora";

struct FlagWord {
  const char* word;
  int value;
};

// Tried in this order after the empty text.
constexpr FlagWord kFlagWords[] = {
    {"false", 0}, {"null", 0}, {"void", 0}, {"0", 0}, {"true", 1}, {"1", 1},
};

// Value buffer: 256 characters, of which 255 are offered to the reader.
constexpr DWORD kValueBufferSize = 256;
constexpr DWORD kValueOffered = 255;

// Folder part of the executable's path: at most the path limit less the drive part ("C:"), the
// added separator, and room for the shortest file name and a terminator (255 for a limit of
// 260).
constexpr std::size_t kFolderPartLimit = kPathLimit - 5;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

}  // namespace

void SettingsFilePath(char* buffer) {
  char executable[kPathBufferSize];
  std::memset(executable, 0, sizeof executable);
  // A name that fills the buffer was cut: its folder part would name an ancestor of the
  // program's folder, whose settings are not the program's. The folder is then unknown, as is
  // that of a program whose name cannot be had.
  const DWORD name_length = GetModuleFileNameA(nullptr, executable, kPathLimit);
  if (name_length == 0 || name_length >= kPathLimit) {
    buffer[0] = '\0';
    return;
  }

  // Drive part: "X:" when the second character is a colon. A share ("\\server\...") has none.
  const char* rest = executable;
  char drive[3] = "";
  if (executable[0] != '\0' && !IsLead(executable[0]) && executable[1] == ':') {
    drive[0] = executable[0];
    drive[1] = ':';
    drive[2] = '\0';
    rest = executable + 2;
  }

  // Folder part: up to and including the last separator, read character by character so that
  // the second byte of a two-byte character is never taken for one.
  std::size_t folder_length = 0;
  for (std::size_t i = 0; rest[i] != '\0';) {
    if (IsLead(rest[i]) && rest[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (IsSeparator(rest[i])) folder_length = i + 1;
    ++i;
  }
  // Cut to the limit without splitting a two-byte character; note whether the last character
  // kept is a separator.
  std::size_t kept = 0;
  bool ends_in_separator = false;
  while (kept < folder_length) {
    const std::size_t width = IsLead(rest[kept]) ? 2 : 1;
    if (kept + width > kFolderPartLimit) break;
    ends_in_separator = width == 1 && IsSeparator(rest[kept]);
    kept += width;
  }

  char folder[kPathBufferSize];
  std::size_t length = 0;
  for (const char* d = drive; *d != '\0'; ++d) folder[length++] = *d;
  std::memcpy(folder + length, rest, kept);
  length += kept;
  if (kept > 0 && !ends_in_separator) folder[length++] = '\\';
  folder[length] = '\0';

  // No folder: the executable was not found. The current directory is then no more the
  // program's own than any other folder; the program has no settings file.
  if (length == 0) {
    buffer[0] = '\0';
    return;
  }
  SetCurrentDirectoryA(folder);
  GetFullPathNameA(kSettingsFileName, kPathLimit, buffer, nullptr);
}

void LoadOptions(Options* options) {
  char path[kPathBufferSize] = "";
  SettingsFilePath(path);
  *options = 0;
  for (const OptionEntry& option : kOptionTable) {
    // Without a settings file every key takes its default.
    const char* text = option.default_value;
    char value[kValueBufferSize] = "";
    if (path[0] != '\0') {
      GetPrivateProfileStringA(kSection, option.key, option.default_value, value, kValueOffered,
                               path);
      text = value;
    }
    if (ParseFlagValue(text) != 0) *options |= option.bit;
  }
}

bool SaveOptions(const Options* options) {
  char path[kPathBufferSize] = "";
  SettingsFilePath(path);
  if (path[0] == '\0') return false;
  bool saved = true;
  for (const OptionEntry& option : kOptionTable) {
    const char* value = (*options & option.bit) != 0 ? "true" : "false";
    if (!WritePrivateProfileStringA(kSection, option.key, value, path)) saved = false;
  }
  return saved;
}

int ParseFlagValue(const char* text) {
  if (lstrlenA(text) == 0) return 0;
  for (const FlagWord& flag : kFlagWords) {
    if (lstrcmpiA(text, flag.word) == 0) return flag.value;
  }
  return -1;
}
