// The split of a command line and its building. POSIX only: the cases select the layer's code
// page (SelectLeadBytes), and building a line is the layer's; on Windows the system's code page
// and command line are tested through velmora.exe (tests/win32/batch_test.cpp).

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/posix_layer.h"
#include "tests/support/code_page_selection.h"

namespace {

typedef std::vector<std::string> Entries;

// The line in a buffer that ends with its terminator, so that a read past the end is a read
// outside the buffer (visible under AddressSanitizer or valgrind).
std::vector<char> ExactBuffer(const std::string& line) {
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  return buffer;
}

// Bytes as a reader can see them: printable ASCII as it is, everything else as \xNN.
std::string Printable(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out + "\"";
}

std::string Printable(const Entries& entries) {
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ", ";
    out += Printable(entries[i]);
  }
  return out + "}";
}

// The entries SplitCommandLine gives for the line; the count it reports must match the slots.
Entries Split(const std::string& line) {
  std::vector<char> buffer = ExactBuffer(line);
  int count = -1;
  ArgumentVector block = SplitCommandLine(buffer.data(), &count);
  if (block == nullptr) {
    ADD_FAILURE() << "no block for " << Printable(line);
    return Entries();
  }
  Entries entries;
  for (int i = 0; i < count; ++i) entries.push_back(block[i]);
  EXPECT_EQ(block[count], nullptr) << "the slot after the last entry";
  std::free(block);
  return entries;
}

// Splits the line and checks the entries and the whole block: the slot area of count + 1 slots
// ending in null, then the texts back to back, each with its zero byte, filling the block to the
// size the counting pass gave.
void ExpectSplitGives(const std::string& line, const Entries& expected) {
  SCOPED_TRACE("line " + Printable(line));
  std::vector<char> buffer = ExactBuffer(line);

  std::size_t expected_chars = 0;
  for (const std::string& entry : expected) expected_chars += entry.size() + 1;

  std::size_t slot_count = 0;
  std::size_t char_count = 0;
  ScanCommandLine(buffer.data(), nullptr, nullptr, &slot_count, &char_count);
  EXPECT_EQ(slot_count, expected.size() + 1) << "counting pass";
  EXPECT_EQ(char_count, expected_chars) << "counting pass";

  std::vector<char*> slots(slot_count);
  std::vector<char> chars(char_count);
  std::size_t filled_slots = 0;
  std::size_t filled_chars = 0;
  ScanCommandLine(buffer.data(), slots.data(), chars.data(), &filled_slots, &filled_chars);
  EXPECT_EQ(filled_slots, slot_count) << "filling pass";
  EXPECT_EQ(filled_chars, char_count) << "filling pass";

  int count = -1;
  ArgumentVector block = SplitCommandLine(buffer.data(), &count);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(count, static_cast<int>(expected.size()));
  EXPECT_EQ(block[count], nullptr);

  const char* next = reinterpret_cast<const char*>(block + count + 1);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(block[i], next) << "entry does not start where the previous one ended";
    const std::string& want = expected[static_cast<std::size_t>(i)];
    EXPECT_EQ(std::string(block[i], want.size() + 1), want + '\0');
    next = block[i] + want.size() + 1;
  }
  const char* block_end =
      reinterpret_cast<const char*>(block) + (expected.size() + 1) * sizeof(char*) + expected_chars;
  EXPECT_EQ(next, block_end) << "texts do not fill the block exactly";
  std::free(block);
}

struct SplitCase {
  std::string line;
  Entries entries;
};

// The edge cases of the split rules, each with the entries the rules give.
const SplitCase kSplitCases[] = {
    {"prog", {"prog"}},
    {"", {""}},
    {"prog \t  \t", {"prog"}},
    {"  prog a", {"", "prog", "a"}},
    {R"(prog "")", {"prog", ""}},
    {R"(prog "" "")", {"prog", "", ""}},
    {R"("D:\Program Files\x.exe" "D:\My Docs\a.txt" b.txt)",
     {R"(D:\Program Files\x.exe)", R"(D:\My Docs\a.txt)", "b.txt"}},
    {R"("D:\a b\prog.exe"x y)", {R"(D:\a b\prog.exex)", "y"}},
    {R"(D:\a"b y"d.exe e)", {R"(D:\ab yd.exe)", "e"}},
    {R"(prog a\b)", {"prog", R"(a\b)"}},
    {R"(prog D:\dir\ x)", {"prog", R"(D:\dir\)", "x"}},
    {R"(prog x\\)", {"prog", R"(x\\)"}},
    {R"(prog \"a)", {"prog", R"("a)"}},
    {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
    {R"(prog a\\"b z")", {"prog", R"(a\b z)"}},
    {R"(prog \\\\"a b")", {"prog", R"(\\a b)"}},
    {R"(prog "a\"b")", {"prog", R"(a"b)"}},
    {R"(prog "D:\")", {"prog", R"(D:")"}},
    {R"(prog "D:\\")", {"prog", R"(D:\)"}},
    {R"(prog "a b" z)", {"prog", "a b", "z"}},
    {R"(prog "a b""y z")", {"prog", R"(a b"y)", "z"}},
    {R"(prog "a""b")", {"prog", R"(a"b)"}},
    {R"(prog ab""cd)", {"prog", "abcd"}},
    {R"(prog """)", {"prog", R"(")"}},
    {R"(prog "abc)", {"prog", "abc"}},
    {"prog\ta\t\tb", {"prog", "a", "b"}},
    {"prog a\nb", {"prog", "a\nb"}},
};

TEST(SplitCommandLine, GivesTheEntriesOfEveryEdgeCaseInOneExactBlock) {
  SelectLeadBytes("UTF-8");
  for (const SplitCase& split_case : kSplitCases) {
    ExpectSplitGives(split_case.line, split_case.entries);
  }
}

TEST(SplitCommandLine, SplitsWithoutAPlaceForTheCount) {
  ArgumentVector block = SplitCommandLine(R"("a b" c "")", nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block[0], "a b");
  EXPECT_STREQ(block[1], "c");
  EXPECT_STREQ(block[2], "");
  EXPECT_EQ(block[3], nullptr);
  std::free(block);
}

class SplitCommandLineTwoByte : public SingleByteSelectionAfterwards {};

struct TwoByteCase {
  std::string line;
  Entries under_932;
  Entries single_byte;
};

// In code page 932, 0x95 is a lead byte; the byte after it belongs to it whatever its value.
const TwoByteCase kTwoByteCases[] = {
    // A trail byte of the value of a backslash does not make the closing quote literal.
    // clang-format off
    {"prog \"\x95" "\x5C\" x", {"prog", "\x95" "\x5C", "x"}, {"prog", "\x95\" x"}},
    // clang-format on
    // A trail byte of the value of a quote does not switch quoting in the program name.
    {"\x95\"x y", {"\x95\"x", "y"}, {"\x95x y"}},
    // A trail byte of the value of a blank ends no entry.
    {"prog \x95 x", {"prog", "\x95 x"}, {"prog", "\x95", "x"}},
    {"\x95 x", {"\x95 x"}, {"\x95", "x"}},
};

TEST_F(SplitCommandLineTwoByte, KeepsTheByteAfterALeadByteWithIt) {
  ASSERT_EQ(SelectLeadBytes("SHIFT_JIS"), 932);
  for (const TwoByteCase& two_byte_case : kTwoByteCases) {
    ExpectSplitGives(two_byte_case.line, two_byte_case.under_932);
  }
}

TEST_F(SplitCommandLineTwoByte, TakesEveryByteAloneUnderASingleByteCodePage) {
  ASSERT_EQ(SelectLeadBytes("UTF-8"), 0);
  for (const TwoByteCase& two_byte_case : kTwoByteCases) {
    ExpectSplitGives(two_byte_case.line, two_byte_case.single_byte);
  }
}

// A lead byte right before the end is a character cut short: the end still ends the entry and
// the line, and the lone byte may stay or go. The line is split twice: from a buffer that ends
// at its terminator, and from one where more text follows the terminator, which would turn up
// as an entry if the scan stepped over the end.
TEST_F(SplitCommandLineTwoByte, StopsAtTheEndAfterALoneLeadByte) {
  ASSERT_EQ(SelectLeadBytes("SHIFT_JIS"), 932);
  struct LoneLeadCase {
    std::string line;
    Entries kept;  // with the lone byte as the last byte of its entry
    Entries dropped;
  };
  const LoneLeadCase cases[] = {
      {"\x95", {"\x95"}, {""}},
      {"\"\x95", {"\x95"}, {""}},
      {"prog \x95", {"prog", "\x95"}, {"prog", ""}},
      {"prog \"\x95", {"prog", "\x95"}, {"prog", ""}},
      {"prog a\\\x95", {"prog", "a\\\x95"}, {"prog", "a\\"}},
  };
  for (const LoneLeadCase& lone : cases) {
    SCOPED_TRACE("line " + Printable(lone.line));
    const Entries exact = Split(lone.line);
    EXPECT_TRUE(exact == lone.kept || exact == lone.dropped) << Printable(exact);

    std::vector<char> followed = ExactBuffer(lone.line);
    const char tail[] = " \"tail\" more";
    followed.insert(followed.end(), tail, tail + sizeof tail);
    int count = -1;
    ArgumentVector block = SplitCommandLine(followed.data(), &count);
    ASSERT_NE(block, nullptr);
    Entries entries(block, block + count);
    std::free(block);
    EXPECT_EQ(entries, exact) << Printable(entries);
  }
}

// Random argument vectors of the hard parts: blanks, tabs, quotes, runs of backslashes, empty
// arguments, line feeds and bytes above 0x7F. With two_byte set, bytes above 0x7F come as
// single-byte characters of code page 932 or as whole two-byte characters, often with a trail
// byte of the value of a backslash.
class ArgumentGenerator {
 public:
  ArgumentGenerator(std::uint32_t seed, bool two_byte) : random_(seed), two_byte_(two_byte) {}

  Entries NextArgv() {
    Entries argv;
    argv.push_back(NextText(/*quotes=*/false));
    const int more = Pick(0, 5);
    for (int i = 0; i < more; ++i) argv.push_back(NextText(/*quotes=*/true));
    return argv;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string NextText(bool quotes) {
    std::string text;
    const int pieces = Pick(0, 8);
    for (int i = 0; i < pieces; ++i) AppendPiece(&text);
    if (!quotes) text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
  }

  void AppendPiece(std::string* text) {
    switch (Pick(0, 8)) {
      case 0:
        *text += ' ';
        break;
      case 1:
        *text += '\t';
        break;
      case 2:
        *text += '"';
        break;
      case 3:
        text->append(static_cast<std::size_t>(Pick(1, 5)), '\\');
        break;
      case 4:
        *text += '\n';
        break;
      case 5:
        *text += static_cast<char>(Pick('a', 'z'));
        break;
      case 6:
        *text += static_cast<char>(Pick(1, 0x7F));
        break;
      default:
        AppendHighCharacter(text);
        break;
    }
  }

  void AppendHighCharacter(std::string* text) {
    if (!two_byte_) {
      *text += static_cast<char>(Pick(0x80, 0xFF));
      return;
    }
    switch (Pick(0, 3)) {
      case 0: {  // a single-byte character above 0x7F
        static const char kSingle[] = {'\x80', '\xA0', '\xB1', '\xDF', '\xFD', '\xFF'};
        *text += kSingle[Pick(0, 5)];
        return;
      }
      case 1:
        *text += static_cast<char>(Pick(0, 1) == 0 ? Pick(0x81, 0x9F) : Pick(0xE0, 0xFC));
        *text += '\x5C';
        return;
      default:
        *text += static_cast<char>(Pick(0, 1) == 0 ? Pick(0x81, 0x9F) : Pick(0xE0, 0xFC));
        *text += static_cast<char>(Pick(0, 1) == 0 ? Pick(0x40, 0x7E) : Pick(0x80, 0xFC));
        return;
    }
  }

  std::mt19937 random_;
  bool two_byte_;
};

void ExpectRandomArgvRoundTrip(std::uint32_t seed, bool two_byte) {
  ArgumentGenerator generator(seed, two_byte);
  for (int round = 0; round < 4000; ++round) {
    const Entries argv = generator.NextArgv();
    std::vector<const char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(arg.c_str());
    const std::string line = BuildCommandLine(static_cast<int>(pointers.size()), pointers.data());
    const Entries split = Split(line);
    ASSERT_EQ(split, argv) << "argv " << Printable(argv) << "\nline " << Printable(line)
                           << "\nsplit " << Printable(split);
  }
}

class BuildCommandLineRoundTrip : public SingleByteSelectionAfterwards {};

TEST_F(BuildCommandLineRoundTrip, RoundTripsRandomArgumentVectors) {
  ASSERT_EQ(SelectLeadBytes("UTF-8"), 0);
  ExpectRandomArgvRoundTrip(20240611u, /*two_byte=*/false);
}

TEST_F(BuildCommandLineRoundTrip, RoundTripsRandomTwoByteArgumentVectorsUnderShiftJis) {
  ASSERT_EQ(SelectLeadBytes("SHIFT_JIS"), 932);
  ExpectRandomArgvRoundTrip(932u, /*two_byte=*/true);
}

TEST(BuildCommandLine, DropsQuotesFromTheProgramName) {
  SelectLeadBytes("UTF-8");
  const char* const argv[] = {R"(D:\a "b\pro"g".exe)", "x y"};
  EXPECT_EQ(Split(BuildCommandLine(2, argv)), (Entries{R"(D:\a b\prog.exe)", "x y"}));
}

TEST(GetCommandLineA, AnswersTheRecordedLine) {
  SelectLeadBytes("UTF-8");
  const char* const argv[] = {"/opt/my tools/velmora", "a b", "", R"(c:\"d\)"};
  RecordCommandLine(4, argv);
  EXPECT_EQ(std::string(GetCommandLineA()), BuildCommandLine(4, argv));
  EXPECT_EQ(Split(GetCommandLineA()), Entries(argv, argv + 4));
}

}  // namespace
