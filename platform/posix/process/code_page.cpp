// The lead bytes of the locale's character set. The program scans paths and the command line
// byte by byte and must keep two-byte characters whole; on POSIX the character set is the one
// the locale names (nl_langinfo(CODESET)), mapped here to the double-byte code page it matches.

#include <array>
#include <cctype>
#include <cstddef>
#include <string>

#include "posix_layer.h"

namespace {

// Each code page's lead-byte ranges, as its published mapping table gives them: the rows marked
// "DBCS LEAD BYTE" in the Unicode Consortium's copies of the vendor tables
// (unicode.org/Public/MAPPINGS/VENDORS/MICSFT/WINDOWS/CP932.TXT, CP936.TXT, CP949.TXT,
// CP950.TXT), which are also the ranges the system reports for these code pages.
struct ByteRange {
  BYTE first;
  BYTE last;
};

struct CodePageRanges {
  int code_page;
  ByteRange ranges[2];
  int range_count;
};

constexpr CodePageRanges kCodePageRanges[] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, 2},  // Shift-JIS
    {936, {{0x81, 0xFE}, {0, 0}}, 1},        // GBK
    {949, {{0x81, 0xFE}, {0, 0}}, 1},        // Unified Hangul Code
    {950, {{0x81, 0xFE}, {0, 0}}, 1},        // Big5
};

// Character-set names as nl_langinfo gives them, written upper-case without '-' and '_', since
// the C libraries spell the same set "Shift_JIS", "SHIFT-JIS" or "shift_jis". GB2312 and EUC-KR
// are taken as their Windows supersets (GBK, UHC), as Windows itself treats them.
struct CodesetName {
  const char* name;
  int code_page;
};

constexpr CodesetName kCodesetNames[] = {
    {"SHIFTJIS", 932}, {"SJIS", 932},  {"CP932", 932},  {"WINDOWS31J", 932}, {"MSKANJI", 932},
    {"GBK", 936},      {"CP936", 936}, {"GB2312", 936}, {"GB18030", 936},    {"CP949", 949},
    {"UHC", 949},      {"EUCKR", 949}, {"BIG5", 950},   {"BIG5HKSCS", 950},  {"CP950", 950},
};

// One flag per byte value; all clear until a double-byte set is selected.
std::array<bool, 256> lead_bytes{};

std::string NormalizedName(const char* codeset) {
  std::string name;
  for (const char* p = codeset; *p != '\0'; ++p) {
    if (*p == '-' || *p == '_') continue;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return name;
}

int CodePageFor(const char* codeset) {
  if (codeset == nullptr) return 0;
  const std::string name = NormalizedName(codeset);
  for (const CodesetName& entry : kCodesetNames) {
    if (name == entry.name) return entry.code_page;
  }
  return 0;
}

}  // namespace

int SelectLeadBytes(const char* codeset) {
  const int code_page = CodePageFor(codeset);
  lead_bytes.fill(false);
  for (const CodePageRanges& entry : kCodePageRanges) {
    if (entry.code_page != code_page) continue;
    for (int i = 0; i < entry.range_count; ++i) {
      for (int byte = entry.ranges[i].first; byte <= entry.ranges[i].last; ++byte) {
        lead_bytes[static_cast<std::size_t>(byte)] = true;
      }
    }
  }
  return code_page;
}

BOOL IsDBCSLeadByte(BYTE byte) { return lead_bytes[byte] ? TRUE : FALSE; }
