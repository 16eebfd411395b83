// The path processing on the system's own calls, in this process: the real DialogBoxParamA
// with the templates linked into this executable, the real MessageBoxA, real files with the
// attributes only Windows has. Each dialog and box is answered through the window manager as a
// user would answer it (ThreadWindowScript).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "resources/resource.h"
#include "tests/win32/win32_test_support.h"

namespace {

class CoreOnWindows : public ProcessPathOnWindows {
 protected:
  std::vector<std::string> MessageTexts() const { return ::MessageTexts(script_.windows()); }
};

TEST_F(CoreOnWindows, OptionsAndAnswersDecideTheResultAndTheRewrite) {
  const struct {
    const char* name;
    Options options;
    std::vector<WindowAction> answer;  // empty: no dialog is expected
    bool confirmation;                 // template 103 rather than 102
    ProcessResult result;
    bool removed;
  } cases[] = {
      {"Delete alone", kDelete, {}, false, 1, true},
      {"neither", 0, {}, false, 1, false},
      {"information, OK", kShowInfo, {Click(IDOK)}, false, 1, false},
      {"information, Esc", kShowInfo, {Key(VK_ESCAPE)}, false, 0, false},
      {"information, Abort", kShowInfo, {Click(IDC_ABORT)}, false, -1, false},
      {"confirmation, OK", kShowInfo | kDelete, {Click(IDOK)}, true, 1, true},
      {"confirmation, Skip", kShowInfo | kDelete, {Click(IDC_SKIP)}, true, 0, false},
      {"confirmation, close box", kShowInfo | kDelete, {CloseBox()}, true, 0, false},
      {"confirmation, Abort", kShowInfo | kDelete, {Click(IDC_ABORT)}, true, -1, false},
  };
  const std::string path = dir_.Join("marked.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadWindowScript script;
    if (!c.answer.empty()) script.Answer(c.answer);
    // clang-format off
    WriteFileBytes(path, std::string("\xFE\xFF\x00" "A", 4));
    EXPECT_EQ(Run(c.options, path), c.result);
    EXPECT_EQ(ReadFileBytes(path), c.removed ? std::string("\x00" "A", 2)
                                             : std::string("\xFE\xFF\x00" "A", 4));
    // clang-format on
    ASSERT_EQ(script.windows().size(), c.answer.empty() ? 0u : 1u);
    if (c.answer.empty()) continue;
    const WindowState& dialog = script.windows()[0];
    EXPECT_EQ(dialog.caption, "File Information");
    EXPECT_EQ(dialog.Text(IDC_FILE_PATH), path);
    EXPECT_EQ(dialog.Text(IDC_BOM_TYPE), "UTF-16BE");
    EXPECT_EQ(dialog.Find(IDC_SKIP) != nullptr, c.confirmation);
    EXPECT_EQ(dialog.Find(IDC_ABORT) != nullptr, true);
  }
}

TEST_F(CoreOnWindows, FileWithoutAMarkIsNeverShownOrTouched) {
  const std::string path = dir_.Join("plain.txt");
  // clang-format off
  WriteFileBytes(path, "\xEF\xBB" "A");
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_TRUE(script_.windows().empty());
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB" "A");
  // clang-format on
}

TEST_F(CoreOnWindows, FolderAnswersZeroAndAnAbortDeepInsideEndsEveryLevel) {
  for (const char* name : {"a.txt", "sub\\b.txt", "sub\\deeper\\c.txt", "z.txt"}) {
    WriteFileBytes(dir_.Join(std::string("tree\\") + name), kMark + name);
  }
  // Delete alone: every file loses its mark, and the folder still answers 0.
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("tree")), 0);
  for (const char* name : {"a.txt", "sub\\b.txt", "sub\\deeper\\c.txt", "z.txt"}) {
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree\\") + name)), name);
  }
  EXPECT_TRUE(script_.windows().empty());

  // EnumFiles clear: nothing is listed.
  WriteFileBytes(dir_.Join("tree\\sub\\deeper\\c.txt"), kMark + "c");
  EXPECT_EQ(Run(kDelete, dir_.Join("tree")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\sub\\deeper\\c.txt")), kMark + "c");

  // Abort at the only marked file, three levels down: -1 through every level, and the entries
  // listed after it at each level are not handled (they would show their own dialogs).
  for (const char* name : {"a.txt", "sub\\b.txt", "z.txt"}) {
    WriteFileBytes(dir_.Join(std::string("tree\\") + name), kMark + name);
  }
  ThreadWindowScript script;
  script.Answer({Click(IDC_ABORT)});
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, dir_.Join("tree")), -1);
  EXPECT_EQ(script.windows().size(), 1u);
  for (const char* name : {"a.txt", "sub\\b.txt", "z.txt"}) {
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree\\") + name)), kMark + name);
  }
}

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
  for (int i = 0; i < 6; ++i) script_.Answer({Click(IDOK)});
  for (const auto& c : cases) EXPECT_EQ(Run(kDelete | kEnumFiles, c.path), 0) << c.path;
  CloseHandle(hold);

  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (!c.message.empty()) expected.push_back(c.message);
  }
  std::vector<std::string> shown = MessageTexts();
  ASSERT_EQ(shown.size(), expected.size() + 2);
  // The listing's order decides which of the two comes first.
  std::vector<std::string> walked(shown.end() - 2, shown.end());
  shown.resize(expected.size());
  EXPECT_EQ(shown, expected);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{SaveMessage(hidden), SaveMessage(system)}));
  for (const WindowState& box : script_.windows()) {
    EXPECT_EQ(box.caption, kErrorCaption);
    EXPECT_EQ(box.Text(IDOK), "OK");
  }
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(hidden), kMark + "h");
  EXPECT_EQ(ReadFileBytes(system), kMark + "s");
  EXPECT_EQ(ReadFileBytes(locked), kMark + "l");
}

TEST_F(CoreOnWindows, FileOfManyStepsOfTheRewriteLosesExactlyItsMark) {
  // Numbered lines: a byte out of its place changes the text. The rewrite moves 1 MiB a step.
  std::string text;
  for (int i = 0; text.size() < (std::size_t{7} << 19) + 4097; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  const std::string marks[] = {std::string("\xFE\xFF", 2), kMark, std::string("\xFF\xFE\0\0", 4)};
  const std::string path = dir_.Join("long.txt");
  for (const std::string& mark : marks) {
    SCOPED_TRACE(mark.size());
    WriteFileBytes(path, mark + text);
    EXPECT_EQ(Run(kDelete, path), 1);
    EXPECT_TRUE(ReadFileBytes(path) == text) << "the text is not the same";
  }
  EXPECT_TRUE(script_.windows().empty());
}

TEST_F(CoreOnWindows, FileChangedWhileItsDialogWasOpenIsLeftAsItIsNow) {
  const std::string path = dir_.Join("changing.txt");
  WriteFileBytes(path, kMark + "before");
  script_.Answer(
      {Meanwhile([&path] { WriteFileBytes(path, kMark + "changed meanwhile"); }), Click(IDOK)});
  script_.Answer({Click(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SaveMessage(path)});
  EXPECT_EQ(ReadFileBytes(path), kMark + "changed meanwhile");
}

TEST_F(CoreOnWindows, FileThatAnotherProgramHasOpenIsLeftAloneAndNobodyOpensItMeanwhile) {
  const std::string path = dir_.Join("in-use.log");
  WriteFileBytes(path, kMark + "being written");
  // Opened by someone who shares everything, as a logger would: the rewrite does not share.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  script_.Answer({Click(IDOK)});
  EXPECT_EQ(Run(kDelete, path), 0);
  CloseHandle(other);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SaveMessage(path)});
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

TEST_F(CoreOnWindows, FileReachedByTwoNamesInOneRunLosesOneMark) {
  const std::string path = dir_.Join("twice\\doubled.txt");
  WriteFileBytes(path, kMark + kMark + "d");
  const std::string other = dir_.Join("twice\\other-name.txt");
  ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
  Options options = kDelete | kEnumFiles;
  BeginRun();
  EXPECT_EQ(ProcessPath(&options, path.c_str()), 1);
  EXPECT_EQ(ProcessPath(&options, other.c_str()), 0);
  EXPECT_EQ(ProcessPath(&options, dir_.Join("twice").c_str()), 0);
  EndRun();
  EXPECT_EQ(ReadFileBytes(path), kMark + "d");
  EXPECT_TRUE(script_.windows().empty());
}

}  // namespace
