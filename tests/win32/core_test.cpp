// The path processing on what only Windows has, in this process: files held by the system's
// sharing modes, the hidden and system attributes and hard links, with each dialog answered
// through the window manager as a user would answer it (tests/support/scripted_dialogs.h). The
// cases of both builds are in tests/marks/process_path_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/win32/win32_test_support.h"

namespace {

class CoreOnWindows : public CoreRunTest {};

// Windows only: a file held without sharing, hidden and system files, and the OK button.
TEST_F(CoreOnWindows, FailuresAreReportedWithThePathAndAnswerZero) {
  const std::string hidden = dir_.Join("tree\\hidden.txt");
  const std::string system = dir_.Join("tree\\system.txt");
  WriteFileBytes(hidden, kMark + "h");
  WriteFileBytes(system, kMark + "s");
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_SYSTEM));
  const std::string locked = dir_.Join("locked.txt");
  WriteFileBytes(locked, kMark + "l");
  HANDLE hold = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  // Longer than the path limit: it cannot be resolved, and is named as it was given, cut.
  const std::string too_long = dir_.Join(std::string(300, 'n'));

  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir_.Join("missing.txt"), AttributeMessage(dir_.Join("missing.txt"))},
      {"", AttributeMessage("")},
      {too_long, AttributeMessage(too_long.substr(0, kPathLimit))},
      {locked, LoadMessage(locked)},
      // Hidden and system files are walked and matched like others, and are not rewritten.
      {dir_.Join("tree"), ""},
  };
  // Each box is dismissed with its OK button: four above, and two from the walk.
  for (const auto& c : cases) EXPECT_EQ(Run(kDelete | kEnumFiles, c.path), 0) << c.path;
  CloseHandle(hold);

  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (!c.message.empty()) expected.push_back(c.message);
  }
  std::vector<std::string> shown = script_.MessageTexts();
  ASSERT_EQ(shown.size(), expected.size() + 2);
  // The listing's order decides which of the two comes first.
  std::vector<std::string> walked(shown.end() - 2, shown.end());
  shown.resize(expected.size());
  EXPECT_EQ(shown, expected);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{SaveMessage(hidden), SaveMessage(system)}));
  EXPECT_TRUE(script_.dialogs().empty());
  for (const ShownMessage& box : script_.messages()) {
    EXPECT_EQ(box.caption, kErrorCaption);
    EXPECT_EQ(box.ok_button, "OK");
  }
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(hidden), kMark + "h");
  EXPECT_EQ(ReadFileBytes(system), kMark + "s");
  EXPECT_EQ(ReadFileBytes(locked), kMark + "l");
}

// Windows only: the sharing modes (POSIX: the write lease, in data_safety_test.cpp).
TEST_F(CoreOnWindows, FileThatAnotherProgramHasOpenIsLeftAloneAndNobodyOpensItMeanwhile) {
  const std::string path = dir_.Join("in-use.log");
  WriteFileBytes(path, kMark + "being written");
  // Opened by someone who shares everything, as a logger would: the rewrite does not share.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Run(kDelete, path), 0);
  CloseHandle(other);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(path)});
  EXPECT_EQ(ReadFileBytes(path), kMark + "being written");

  // Opened while its question is open, and closed again before the answer: removed.
  HANDLE meanwhile = INVALID_HANDLE_VALUE;
  script_.Answer({Meanwhile([&] {
                    meanwhile = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                    CloseHandle(meanwhile);
                  }),
                  Click(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 1);
  EXPECT_NE(meanwhile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadFileBytes(path), "being written");
}

}  // namespace
