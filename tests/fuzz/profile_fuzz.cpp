// The settings reader and writer on any file: no crash, what the writer stores the reader gives
// back, and a write leaves every other key as it was.
//
// The input is five texts separated by zero bytes: the file's bytes, then the section, key and
// value to write, then a section and key to look at before and after the write. The file is
// read in steps of 1 to 7 bytes, or of the default step, chosen by the input's length, so that
// step boundaries fall everywhere in its lines.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "test_seams.h"

namespace {

// The run's own folder, which holds the settings file and what the writer puts beside it.
char g_folder[] = "/tmp/velmora-profile-fuzz-XXXXXX";

// libFuzzer ends a run with exit(), which calls this; a crash leaves the folder to be looked at.
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

std::string ProfilePath() {
  static const std::string path = [] {
    if (mkdtemp(g_folder) == nullptr) std::abort();
    std::atexit(RemoveFolder);
    return std::string(g_folder) + "/_setting.ini";
  }();
  return path;
}

std::string Read(const char* section, const char* key, const std::string& path) {
  std::vector<char> buffer(4096);
  GetPrivateProfileStringA(section, key, "\x01missing", buffer.data(),
                           static_cast<DWORD>(buffer.size()), path.c_str());
  return buffer.data();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Texts the file format can hold as they are: the reader trims names and values and takes one
// pair of enclosing quotes off a value, so those read back otherwise.
bool Plain(const std::string& text) {
  if (text.empty()) return true;
  return !IsBlank(text.front()) && !IsBlank(text.back());
}

bool QuotedValue(const std::string& value) {
  return value.size() >= 2 && value.front() == value.back() &&
         (value.front() == '"' || value.front() == '\'');
}

std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// Names compare trimmed and without regard to ASCII case.
bool SameName(const std::string& a, const std::string& b) {
  const std::string x = Trimmed(a);
  const std::string y = Trimmed(b);
  return x.size() == y.size() && strncasecmp(x.c_str(), y.c_str(), x.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (parts.size() == 5) break;
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(5);
  const std::string& file = parts[0];
  const std::string& section = parts[1];
  const std::string& key = parts[2];
  const std::string& value = parts[3];
  const std::string& probe = parts[4];

  SetProfileReadStepForTesting(size % 8);

  const std::string path = ProfilePath();
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) std::abort();
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), stream);
  std::fclose(stream);

  const std::string before = Read(section.c_str(), probe.c_str(), path);
  const BOOL written =
      WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());

  const bool readable_back = !section.empty() && !key.empty() && Plain(section) && Plain(key) &&
                             Plain(value) && !QuotedValue(value) &&
                             section.find_first_of("\r\n]") == std::string::npos &&
                             key.find_first_of("\r\n=") == std::string::npos && key[0] != ';' &&
                             key[0] != '[' && value.find_first_of("\r\n") == std::string::npos;
  if (readable_back) {
    if (!written) std::abort();
    if (Read(section.c_str(), key.c_str(), path) != value) std::abort();
  }
  if (written && !SameName(probe, key)) {
    if (Read(section.c_str(), probe.c_str(), path) != before) std::abort();
  }
  return 0;
}
