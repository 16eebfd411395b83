// The raw command line on POSIX. The system hands the process its arguments already split, so
// the layer joins them back into the one line that GetCommandLineA answers, quoted so that the
// program's own split gives back exactly that argv.
//
// The split's rules, and how each argument is written for them:
// - The program name is written inside one pair of quotes. There a quote only switches the
//   quoted state and backslashes are ordinary, so the name is copied as it is, bar its quotes.
// - Every later argument is written inside quotes too, so that blanks, tabs and empty arguments
//   survive. Before a quote, 2n backslashes give n backslashes and a quoting mark, 2n + 1 give
//   n and a literal quote; before any other byte backslashes stay as they are. So a literal
//   quote after n backslashes is written as 2n + 1 backslashes and the quote, the n backslashes
//   that end an argument as 2n before the closing quote, and other backslashes unchanged.
// - The byte after a lead byte goes with it and is never taken for a quote or a backslash; the
//   arguments are walked the same way here, so a trail byte of value 0x22 or 0x5C is copied as
//   it is and never escaped.
//
// What the rules cannot represent:
// - A quote in the program name: the split never copies a quote there. Such quotes are dropped.
// - In a double-byte character set, an argument (the program name included) whose last byte is
//   a lone lead byte, a two-byte character cut short: the split takes the closing quote as that
//   byte's trail byte, so the argument comes back with the quote and runs on into the next one.
//   Every argument must end on a whole character for the line to give it back.
// - No arguments at all: the line is empty, which the split reads as one empty program name.

#include <cstddef>
#include <string>

#include "posix_layer.h"

namespace {

std::string recorded_line;

bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// Appends the character at *p, both bytes of a two-byte character, and steps past it. A lead
// byte cut short by the end of the text is appended alone.
void AppendCharacter(std::string* line, const char** p) {
  const char c = **p;
  *line += c;
  ++*p;
  if (IsLead(c) && **p != '\0') {
    *line += **p;
    ++*p;
  }
}

void AppendProgramName(std::string* line, const char* name) {
  *line += '"';
  const char* p = name;
  while (*p != '\0') {
    if (*p == '"') {
      ++p;
    } else {
      AppendCharacter(line, &p);
    }
  }
  *line += '"';
}

void AppendArgument(std::string* line, const char* argument) {
  *line += '"';
  const char* p = argument;
  for (;;) {
    std::size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '\0') {
      line->append(2 * backslashes, '\\');
      break;
    }
    if (*p == '"') {
      line->append(2 * backslashes + 1, '\\');
      *line += '"';
      ++p;
      continue;
    }
    line->append(backslashes, '\\');
    AppendCharacter(line, &p);
  }
  *line += '"';
}

}  // namespace

std::string BuildCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i == 0) {
      AppendProgramName(&line, argv[0]);
    } else {
      line += ' ';
      AppendArgument(&line, argv[i]);
    }
  }
  return line;
}

void RecordCommandLine(int argc, const char* const* argv) {
  recorded_line = BuildCommandLine(argc, argv);
}

LPSTR GetCommandLineA() { return recorded_line.data(); }

LPSTR GetExactCommandLineA() { return recorded_line.data(); }
