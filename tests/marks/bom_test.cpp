#include "marks/bom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DetectCase {
  const char* label;
  std::string bytes;
  const char* expected;  // display name, or null for no mark
};

// The marks are U+FEFF in each encoding scheme, as the Unicode standard gives them.
const DetectCase kDetectCases[] = {
    // clang-format off
    {"UTF-32BE", std::string("\x00\x00\xFE\xFF" "a", 5), "UTF-32BE"},
    {"UTF-32LE", std::string("\xFF\xFE\x00\x00" "a", 5), "UTF-32LE"},
    {"UTF-16BE", std::string("\xFE\xFF\x00" "a", 4), "UTF-16BE"},
    {"UTF-16LE", std::string("\xFF\xFE" "a\x00", 4), "UTF-16LE"},
    {"UTF-8", "\xEF\xBB\xBF" "abc", "UTF-8"},
    // clang-format on
    {"UTF-16LE text starting with U+0000 reads as UTF-32LE", std::string("\xFF\xFE\x00\x00", 4),
     "UTF-32LE"},
    {"three bytes never meet a four-byte mark", std::string("\xFF\xFE\x00", 3), "UTF-16LE"},
    // clang-format off
    {"FF FE 41", "\xFF\xFE" "A", "UTF-16LE"},
    // clang-format on
    {"a mark alone", "\xEF\xBB\xBF", "UTF-8"},
    {"two marks: the first one counts", "\xEF\xBB\xBF\xEF\xBB\xBF", "UTF-8"},
    {"UTF-32BE cut short", std::string("\x00\x00\xFE", 3), nullptr},
    {"UTF-8 cut short", "\xEF\xBB", nullptr},
    {"one byte", "\xFF", nullptr},
    {"empty", "", nullptr},
    {"a mark not at the start", "a\xEF\xBB\xBF", nullptr},
    {"reversed UTF-8", "\xBF\xBB\xEF", nullptr},
    {"plain text", "hello", nullptr},
};

TEST(DetectBom, MatchesTheFirstRowWhoseMarkBeginsTheBytes) {
  for (const DetectCase& c : kDetectCases) {
    SCOPED_TRACE(c.label);
    const BomSignature* row =
        DetectBom(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    if (c.expected == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->display_name, c.expected);
    }
  }
}

TEST(DetectBom, LooksNoFurtherThanTheCountItIsGiven) {
  // The bytes beyond the count would complete UTF-32LE; only the two counted bytes decide.
  const unsigned char bytes[] = {0xFF, 0xFE, 0x00, 0x00};
  const BomSignature* row = DetectBom(bytes, 2);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->display_name, "UTF-16LE");
  EXPECT_EQ(row->signature_length, 2u);
}

}  // namespace
