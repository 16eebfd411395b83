// The POSIX layer's choice of the code page and its lead bytes by the locale's character set.

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_layer.h"
#include "tests/support/code_page_selection.h"

namespace {

class SelectLeadBytesNames : public SingleByteSelectionAfterwards {};

// The lead bytes of each double-byte code page: 932 has 0x81 to 0x9F and 0xE0 to 0xFC, 936,
// 949 and 950 have 0x81 to 0xFE; every other set has none.
bool IsPublishedLeadByte(int code_page, int byte) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

TEST_F(SelectLeadBytesNames, ChoosesTheCodePageAndItsLeadBytesByName) {
  struct NameCase {
    const char* codeset;
    int code_page;
  };
  // Each double-byte row is followed by one of another page or none, so a selection must also
  // clear what the one before it set.
  const NameCase cases[] = {
      {"SHIFT_JIS", 932}, {"UTF-8", 0},     {"SJIS", 932},        {"ANSI_X3.4-1968", 0},
      {"CP932", 932},     {"GBK", 936},     {"WINDOWS-31J", 932}, {"ISO-8859-1", 0},
      {"MS_KANJI", 932},  {"EUC-JP", 0},    {"shift-jis", 932},   {"CP936", 936},
      {"GB2312", 936},    {"GB18030", 936}, {"CP949", 949},       {"UHC", 949},
      {"EUC-KR", 949},    {"euc_kr", 949},  {"BIG5", 950},        {"BIG5-HKSCS", 950},
      {"CP950", 950},     {"Big5", 950},    {"ISO-8859-15", 0},   {"", 0},
  };
  for (const NameCase& name_case : cases) {
    SCOPED_TRACE(name_case.codeset);
    EXPECT_EQ(SelectLeadBytes(name_case.codeset), name_case.code_page);
    std::vector<int> wrong;
    for (int byte = 0; byte < 256; ++byte) {
      const bool lead = IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE;
      if (lead != IsPublishedLeadByte(name_case.code_page, byte)) wrong.push_back(byte);
    }
    EXPECT_EQ(wrong, std::vector<int>{}) << "bytes with the wrong lead flag";
  }
}

}  // namespace
