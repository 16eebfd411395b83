#include "app/command_line.h"

#include <cstdlib>

#include "platform/platform.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// Where the bytes of one pass go: counted always, stored when the pass has a character area.
struct CharSink {
  char* chars;
  std::size_t count;
};

void Emit(CharSink* sink, char c) {
  if (sink->chars != nullptr) sink->chars[sink->count] = c;
  ++sink->count;
}

// Copies the byte at *p, and its trail byte when it is a lead byte that is not cut short by the
// end of the line, and steps past them.
void EmitCharacter(CharSink* sink, const char** p) {
  const char c = **p;
  Emit(sink, c);
  ++*p;
  if (c != '\0' && IsLead(c) && **p != '\0') {
    Emit(sink, **p);
    ++*p;
  }
}

}  // namespace

// The rules are those of the Windows start-up code:
// - The program name runs from the first byte to the first blank outside quotes; a quote only
//   switches the quoted state and backslashes are ordinary.
// - A later entry ends at a blank outside quotes. 2n backslashes before a quote give n
//   backslashes and a quoting mark; 2n + 1 give n and a literal quote; backslashes before any
//   other byte stay as they are. Inside quotes, a doubled quote gives one literal quote and ends
//   the quoted section.
// - The byte after a lead byte goes with it and is never taken for a quote, backslash or blank.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass over the rules above
void ScanCommandLine(const char* line, char** slots, char* chars, std::size_t* slot_count,
                     std::size_t* char_count) {
  CharSink sink = {chars, 0};
  std::size_t slot = 0;
  const char* p = line;
  bool quoted = false;

  if (slots != nullptr) slots[slot] = chars;
  ++slot;

  // Entry 0, the program name.
  for (;;) {
    const char c = *p;
    if (c == '"') {
      quoted = !quoted;
      ++p;
      continue;
    }
    EmitCharacter(&sink, &p);
    if (c == '\0') {
      --p;  // stay on the end: no further entry follows
      break;
    }
    if (IsBlank(c) && !quoted) {
      if (sink.chars != nullptr) sink.chars[sink.count - 1] = '\0';
      break;
    }
  }

  // Later entries.
  quoted = false;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;

    if (slots != nullptr) slots[slot] = chars + sink.count;
    ++slot;

    for (;;) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      bool copy = true;
      if (*p == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && p[1] == '"') {
            ++p;  // the second quote is copied as a literal quote
          } else {
            copy = false;
          }
          quoted = !quoted;
        }
        backslashes /= 2;
      }
      for (std::size_t i = 0; i < backslashes; ++i) Emit(&sink, '\\');

      if (*p == '\0' || (IsBlank(*p) && !quoted)) break;
      if (copy) {
        EmitCharacter(&sink, &p);
      } else {
        ++p;
      }
    }
    Emit(&sink, '\0');
  }

  if (slots != nullptr) slots[slot] = nullptr;
  ++slot;

  *slot_count = slot;
  *char_count = sink.count;
}

ArgumentVector SplitCommandLine(const char* line, int* count) {
  std::size_t slot_count = 0;
  std::size_t char_count = 0;
  ScanCommandLine(line, nullptr, nullptr, &slot_count, &char_count);

  void* block = std::malloc(slot_count * sizeof(char*) + char_count);
  if (block == nullptr) return nullptr;

  char** slots = static_cast<char**>(block);
  char* chars = reinterpret_cast<char*>(slots + slot_count);
  ScanCommandLine(line, slots, chars, &slot_count, &char_count);

  if (count != nullptr) *count = static_cast<int>(slot_count - 1);
  return slots;
}
