// The command-line scan on any line, and the round trip from an argument vector.
//
// The input's first byte picks the lead bytes (none, or code page 932's); the rest is either a
// raw command line or, when the second byte is odd, an argument vector separated by zero bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "posix_layer.h"

namespace {

void CheckScan(const std::string& line) {
  std::size_t slot_count = 0;
  std::size_t char_count = 0;
  ScanCommandLine(line.c_str(), nullptr, nullptr, &slot_count, &char_count);
  if (slot_count < 2 || char_count > line.size() + 1) std::abort();

  // The filling pass writes into exactly what the counting pass asked for; the sanitizer sees
  // any byte past it.
  std::vector<char*> slots(slot_count);
  std::vector<char> chars(char_count);
  std::size_t filled_slots = 0;
  std::size_t filled_chars = 0;
  ScanCommandLine(line.c_str(), slots.data(), chars.data(), &filled_slots, &filled_chars);
  if (filled_slots != slot_count || filled_chars != char_count) std::abort();
  if (slots[slot_count - 1] != nullptr) std::abort();
  for (std::size_t i = 0; i + 1 < slot_count; ++i) {
    if (slots[i] < chars.data() || slots[i] >= chars.data() + chars.size()) std::abort();
  }

  int count = -1;
  ArgumentVector entries = SplitCommandLine(line.c_str(), &count);
  if (entries == nullptr || static_cast<std::size_t>(count) + 1 != slot_count) std::abort();
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(entries[i], slots[i]) != 0) std::abort();
  }
  std::free(entries);
}

// Every argument must end on a whole character for the line to give it back (see
// BuildCommandLine); the program name also holds no quote and is not empty.
bool Representable(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i == 0 && (argument.empty() || argument.find('"') != std::string::npos)) return false;
    for (std::size_t at = 0; at < argument.size(); ++at) {
      if (IsDBCSLeadByte(static_cast<BYTE>(argument[at]))) {
        if (at + 1 == argument.size()) return false;
        ++at;
      }
    }
  }
  return true;
}

void CheckRoundTrip(const std::string& data) {
  std::vector<std::string> arguments(1);
  for (char c : data) {
    if (c == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back() += c;
    }
  }
  if (!Representable(arguments)) return;

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const std::string line = BuildCommandLine(static_cast<int>(argv.size()), argv.data());

  int count = -1;
  ArgumentVector entries = SplitCommandLine(line.c_str(), &count);
  if (entries == nullptr || static_cast<std::size_t>(count) != arguments.size()) std::abort();
  for (int i = 0; i < count; ++i) {
    if (arguments[i] != entries[i]) std::abort();
  }
  std::free(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  SelectLeadBytes((data[0] & 1) != 0 ? "SHIFT_JIS" : "UTF-8");
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if ((data[1] & 1) != 0) {
    CheckRoundTrip(rest);
  } else {
    CheckScan(rest.substr(0, rest.find('\0')));
  }
  return 0;
}
