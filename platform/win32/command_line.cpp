// The command line on Windows as the user wrote it: the system's narrow command line gives a
// character the code page cannot spell by its closest match ("ā" as "a", full-width "＼" as
// "\"), and so can name a file the user never named. The wide line tells which characters
// those are.

#include <cstdlib>
#include <cwchar>

#include "code_page.h"
#include "platform_api.h"

namespace {

constexpr char kNotExact = '\x01';

// The character at wide[0] (a surrogate pair is one), in the code page exactly, or kNotExact.
// Answers the number of wide units it took; line has room for 3 bytes a unit.
int AppendExactly(const wchar_t* wide, char** line) {
  const int units =
      wide[0] >= 0xD800 && wide[0] <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF ? 2 : 1;
  char narrow[8];
  const int length = ConvertExactly(wide, units, narrow, sizeof narrow);
  const bool exact = length > 0;
  if (exact) {
    CopyMemory(*line, narrow, length);
    *line += length;
  } else {
    *(*line)++ = kNotExact;
  }
  return units;
}

}  // namespace

LPSTR GetExactCommandLineA() {
  static char* line = nullptr;
  if (line == nullptr) {
    // No character of UTF-16 takes more than 3 bytes a unit in any code page.
    const wchar_t* wide = GetCommandLineW();
    char* made = static_cast<char*>(std::malloc(3 * std::wcslen(wide) + 1));
    if (made == nullptr) return nullptr;
    char* end = made;
    for (const wchar_t* p = wide; *p != L'\0';) p += AppendExactly(p, &end);
    *end = '\0';
    line = made;
  }
  return line;
}
