// The lines of a private-profile (INI) file, read in steps of a fixed buffer.
//
// The format as this layer reads it:
// - Lines end in LF, CRLF or a lone CR. A UTF-8 mark (EF BB BF) at the very start of the file is
//   not part of the first line.
// - Blanks are spaces and tabs. A line whose first non-blank is ';' is a comment.
// - A line whose first non-blank is '[' starts a section, named by the text up to the first ']'
//   (or the end of the line when there is none), blanks trimmed; text after the ']' is ignored.
// - Any other line holding '=' is a key: the name before the first '=', the value after it,
//   both trimmed. Other lines are ignored.
// - Section and key names compare without regard to ASCII case.
//
// A line may be longer than the buffer, and a name or value longer than anything kept of it:
// a name is compared by its first bytes and its whole length, a value kept up to a cap, so a
// file of any size, with lines of any length, is read in the same memory.

#include "profile/profile_scan.h"

#include <algorithm>
#include <cstring>

namespace {

// Large enough that a settings file of a few lines is one read, small enough to sit beside
// the rest of the program unnoticed.
constexpr std::size_t kDefaultReadStep = std::size_t{64} * 1024;
std::size_t g_read_step = kDefaultReadStep;

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8MarkLength = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void AddByte(TrimmedText* text, char c) {
  if (IsBlank(c)) {
    if (text->length == 0) return;
    ++text->blanks;
    if (text->head.size() + text->blank_run.size() < text->cap) text->blank_run.Append(c);
    return;
  }
  // Blanks between non-blanks belong to the text.
  text->length += text->blanks + 1;
  text->head.Append(text->blank_run);
  text->blanks = 0;
  text->blank_run.Clear();
  if (text->head.size() < text->cap) text->head.Append(c);
  text->last = c;
}

bool Refill(ProfileScanner* scanner) {
  if (scanner->failed) return false;
  scanner->buffer_start += static_cast<FileOffset>(scanner->filled);
  scanner->at = 0;
  scanner->filled = 0;
  if (scanner->buffer_start >= scanner->size) return false;
  const std::size_t want = static_cast<std::size_t>(std::min<FileOffset>(
      static_cast<FileOffset>(scanner->buffer.size()), scanner->size - scanner->buffer_start));
  if (!scanner->source->ReadAt(scanner->buffer.data(), want, scanner->buffer_start)) {
    scanner->failed = true;
    return false;
  }
  scanner->filled = want;
  return true;
}

// The next byte, not taken; -1 at the end of the scan or after a failed read.
int Peek(ProfileScanner* scanner) {
  if (scanner->at == scanner->filled && !Refill(scanner)) return -1;
  return static_cast<unsigned char>(scanner->buffer[scanner->at]);
}

FileOffset Offset(const ProfileScanner& scanner) {
  return scanner.buffer_start + static_cast<FileOffset>(scanner.at);
}

// Where in a line the scan is.
enum class Part { kLeading, kSectionName, kKeyName, kValue, kRest };

}  // namespace

void ResetTrimmedText(TrimmedText* text, std::size_t cap) {
  text->cap = cap;
  text->head.Clear();
  text->length = 0;
  text->last = '\0';
  text->blanks = 0;
  text->blank_run.Clear();
}

bool TrimmedTextIsName(const TrimmedText& text, const char* name) {
  const std::size_t length = std::strlen(name);
  if (text.length != length || text.head.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiLower(text.head[i]) != AsciiLower(name[i])) return false;
  }
  return true;
}

std::size_t ProfileReadStep() { return g_read_step; }

void SetProfileReadStep(std::size_t bytes) { g_read_step = bytes != 0 ? bytes : kDefaultReadStep; }

bool StartScan(ProfileScanner* scanner, ProfileSource* source, FileOffset size,
               const ScanTarget& target) {
  scanner->source = source;
  scanner->size = size;
  scanner->buffer.Resize(g_read_step);
  scanner->filled = 0;
  scanner->at = 0;
  scanner->failed = false;
  scanner->first_line_end[0] = '\0';
  scanner->last_line_open = false;
  scanner->target = target;
  scanner->body_start = 0;
  if (size >= static_cast<FileOffset>(kUtf8MarkLength)) {
    char start[kUtf8MarkLength];
    if (!source->ReadAt(start, kUtf8MarkLength, 0)) {
      scanner->failed = true;
      return false;
    }
    if (std::memcmp(start, kUtf8Mark, kUtf8MarkLength) == 0) scanner->body_start = kUtf8MarkLength;
  }
  scanner->buffer_start = scanner->body_start;
  return true;
}

bool NextLine(ProfileScanner* scanner, ScannedLine* line) {
  if (Peek(scanner) < 0) return false;
  const ScanTarget& target = scanner->target;
  line->kind = LineKind::kOther;
  line->begin = Offset(*scanner);
  line->named = false;
  line->value_begin = -1;
  line->value_equals = false;
  ResetTrimmedText(&line->value, 0);
  TrimmedText& name = scanner->name;
  ResetTrimmedText(&name, 0);
  const std::size_t compare_length =
      target.compare_value != nullptr ? std::strlen(target.compare_value) : 0;
  std::size_t raw_length = 0;  // bytes of the value from its first non-blank on
  bool raw_equal = true;       // so far they are the start of compare_value

  Part part = Part::kLeading;
  for (;;) {
    const int next = Peek(scanner);
    if (next < 0) {
      if (scanner->failed) return false;
      line->end = line->next = Offset(*scanner);
      scanner->last_line_open = true;
      break;
    }
    const char c = static_cast<char>(next);
    if (c == '\n' || c == '\r') {
      line->end = Offset(*scanner);
      ++scanner->at;
      if (c == '\r' && Peek(scanner) == '\n') ++scanner->at;
      if (scanner->failed) return false;
      line->next = Offset(*scanner);
      if (scanner->first_line_end[0] == '\0') {
        const char* style = line->next - line->end == 2 ? "\r\n" : c == '\n' ? "\n" : "\r";
        std::strcpy(scanner->first_line_end, style);
      }
      scanner->last_line_open = false;
      break;
    }
    const FileOffset offset = Offset(*scanner);
    ++scanner->at;
    switch (part) {
      case Part::kLeading:
        if (IsBlank(c)) break;
        if (c == ';') {
          line->kind = LineKind::kComment;
          part = Part::kRest;
        } else if (c == '[') {
          line->kind = LineKind::kSection;
          ResetTrimmedText(&name, std::strlen(target.section) + 1);
          part = Part::kSectionName;
        }
        if (part != Part::kLeading) break;
        // Anything else begins a key's name (or is its "=").
        ResetTrimmedText(&name, target.key != nullptr ? std::strlen(target.key) + 1 : 0);
        part = Part::kKeyName;
        [[fallthrough]];
      case Part::kKeyName:
        if (c != '=') {
          AddByte(&name, c);
          break;
        }
        line->kind = LineKind::kKey;
        line->named = target.key != nullptr && TrimmedTextIsName(name, target.key);
        if (line->named) ResetTrimmedText(&line->value, target.value_cap);
        part = Part::kValue;
        break;
      case Part::kSectionName:
        if (c == ']') {
          part = Part::kRest;
        } else {
          AddByte(&name, c);
        }
        break;
      case Part::kValue:
        if (line->value_begin < 0 && !IsBlank(c)) line->value_begin = offset;
        if (line->value_begin >= 0 && raw_equal) {
          raw_equal = raw_length < compare_length && target.compare_value[raw_length] == c;
          ++raw_length;
        }
        if (line->named) AddByte(&line->value, c);
        break;
      case Part::kRest:
        break;
    }
  }

  if (part == Part::kLeading) line->kind = LineKind::kBlank;
  if (line->kind == LineKind::kSection) line->named = TrimmedTextIsName(name, target.section);
  if (line->kind == LineKind::kKey) {
    if (line->value_begin < 0) line->value_begin = line->end;
    line->value_equals =
        line->named && target.compare_value != nullptr && raw_equal && raw_length == compare_length;
  }
  return true;
}
