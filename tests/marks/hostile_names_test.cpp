// Names that work against the program, in this process on both builds (the Windows unit tests
// compile this file too): names both systems allow that look like anything but names, and one
// file reached by several names in one run. The names and trees only one system has are in
// hostile_tree_test.cpp and tests/win32/hostile_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "platform/platform.h"
#include "tests/support/core_run_test.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

class HostileNamesTest : public CoreRunTest {};

// Names both systems allow and a careless program would not: each is a plain name to us.
TEST_F(HostileNamesTest, OddNamesAreHandledAndTheWalkGoesOn) {
  const std::string names[] = {
      "-",   "--",     "--help",   "-rf",        " leading blank", "%s%n%x%%",          "a;b,c=d+e",
      "[a]", "[x]{y}", "'single'", "!#$&()~^@`", ".dot",           "trailing.dots.txt", "~"};
  const std::string folder = dir_.Join("odd");
  const auto path_of = [&](const std::string& name) { return folder + kPathSeparator + name; };
  for (const std::string& name : names) WriteFileBytes(path_of(name), kMark + "z");

  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(path_of(name)), "z");
  }

  // Named one by one, relative to the folder, each is a path and nothing else.
  for (const std::string& name : names) WriteFileBytes(path_of(name), kMark + "y");
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(kDelete, name), 1);
    EXPECT_EQ(ReadFileBytes(path_of(name)), "y");
  }
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{});
}

TEST_F(HostileNamesTest, FileReachedByTwoNamesInOneRunLosesOneMark) {
  // Bytes of UTF-16LE text whose first character, U+BBEF, begins like a UTF-8 mark.
  // clang-format off
  const std::string utf16("\xFF\xFE" "\xEF\xBB" "\xBF\x00" "A\x00", 8);
  // clang-format on
  const std::string without_mark = utf16.substr(2);
  const std::string folder = dir_.Join("names");
  const std::string first = dir_.Join("names/first");
  const std::string second = dir_.Join("names/second");
  WriteFileBytes(first, utf16);
  std::filesystem::create_hard_link(first, second);

  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  EXPECT_EQ(ReadFileBytes(second), without_mark);

  // Several paths of one run: the same file twice, its folder, and a folder named twice.
  WriteFileBytes(first, utf16);
  Options options = kDelete | kEnumFiles;
  BeginRun();
  EXPECT_EQ(ProcessPath(&options, first.c_str()), 1);
  EXPECT_EQ(ProcessPath(&options, second.c_str()), 0);
  EXPECT_EQ(ProcessPath(&options, folder.c_str()), 0);
  EXPECT_EQ(ProcessPath(&options, folder.c_str()), 0);
  EndRun();
  EXPECT_EQ(ReadFileBytes(second), without_mark);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{});

  // Each run is a run of its own: the next one finds what the file begins with now.
  EXPECT_EQ(Run(kDelete, second), 1);
  // clang-format off
  EXPECT_EQ(ReadFileBytes(first), std::string("\x00" "A\x00", 3));
  // clang-format on
}

}  // namespace
