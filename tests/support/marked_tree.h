#pragma once
// The tree that the batch tests of both builds walk: a file of each mark, files that only look
// like one, and what each holds afterwards. Names use "/"; the Windows tests turn it into "\".

#include <string>
#include <vector>

#include "tests/support/marks_and_messages.h"

struct MarkedTreeFile {
  std::string name;  // relative to the tree's folder
  std::string before;
  std::string after;  // once a run that removes every mark has walked the tree
};

inline std::vector<MarkedTreeFile> MarkedTree() {
  return {
      // clang-format off
      {"32be", std::string("\x00\x00\xFE\xFF\x00\x00\x00" "A", 8),
       std::string("\x00\x00\x00" "A", 4)},
      {"32le", std::string("\xFF\xFE\x00\x00" "A\x00\x00\x00", 8), std::string("A\x00\x00\x00", 4)},
      {"16be", std::string("\xFE\xFF\x00" "A", 4), std::string("\x00" "A", 2)},
      {"16le.txt", std::string("\xFF\xFE" "A\x00", 4), std::string("A\x00", 2)},
      {"utf8.txt", kMark + "caf\xC3\xA9\r\n", "caf\xC3\xA9\r\n"},
      {"sub/.dotfile", kMark + "dot", "dot"},
      {"sub/deeper/ff-fe-41", "\xFF\xFE" "A", "A"},
      // clang-format on
      {"sub/mark-only", kMark, ""},
      {"sub/two-marks", kMark + kMark, kMark},
      {"sub/one-byte", "\xFF", "\xFF"},
      {"sub/empty", "", ""},
      {"sub/with blank.txt", kMark + "blank", "blank"},
      {"plain", "no mark", "no mark"},
  };
}
