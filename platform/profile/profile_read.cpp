// The reader of private-profile (INI) files, over the line scanner of profile_scan.cpp, whose
// header gives the format. On top of it: a value enclosed in one pair of matching quotes ("..."
// or '...') loses them; keys before the first section belong to no section; when names repeat,
// the first matching key in file order wins, looked for in every section of that name. A file
// is read as far as it reached when it was opened, in steps of a fixed buffer: a file of any
// size takes the same memory.

#include "profile/profile_read.h"

#include <cstdint>
#include <cstring>

#include "profile/profile_scan.h"

bool FindProfileValue(ProfileSource* source, FileOffset size, const char* section, const char* key,
                      char* buffer, std::size_t buffer_size, std::size_t* length) {
  ProfileScanner scanner;
  // One byte more than the copy holds, for the closing quote; no more than the caller's buffer.
  const std::size_t cap = buffer_size < SIZE_MAX ? buffer_size + 1 : buffer_size;
  if (!StartScan(&scanner, source, size, ScanTarget{section, key, cap, nullptr})) return false;
  ScannedLine line;
  bool inside = false;
  while (NextLine(&scanner, &line)) {
    if (line.kind == LineKind::kSection) inside = line.named;
    if (!inside || line.kind != LineKind::kKey || !line.named) continue;
    const TrimmedText& text = line.value;
    std::size_t skip = 0;
    std::size_t kept = text.length;
    if (kept >= 2 && text.head[0] == text.last && (text.last == '"' || text.last == '\'')) {
      skip = 1;
      kept -= 2;
    }
    if (kept > buffer_size - 1) kept = buffer_size - 1;
    // What the head holds of the text from skip on: the rest was cut at the cap.
    if (kept > text.head.size() - skip) kept = text.head.size() - skip;
    if (kept != 0) std::memcpy(buffer, text.head.data() + skip, kept);
    buffer[kept] = '\0';
    *length = kept;
    return true;
  }
  return false;
}

std::size_t PutProfileText(const char* text, char* buffer, std::size_t buffer_size) {
  if (text == nullptr) text = "";
  std::size_t length = std::strlen(text);
  if (length > buffer_size - 1) length = buffer_size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

std::size_t AnswerProfileRead(ProfileSource* source, FileOffset size, const char* section,
                              const char* key, const char* default_value, char* buffer,
                              std::size_t buffer_size) {
  std::size_t length = 0;
  if (source != nullptr &&
      FindProfileValue(source, size, section, key, buffer, buffer_size, &length)) {
    return length;
  }
  return PutProfileText(default_value, buffer, buffer_size);
}
