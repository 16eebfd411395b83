// The path processing of the core in this process, the same in both builds: on POSIX over the
// layer with the scripted dialog backend, on Windows over the system's own calls, with the
// real dialogs of the templates linked into the test executable answered through the window
// manager (tests/support/scripted_dialogs.h). What only one side has is in
// process_path_posix_test.cpp and tests/win32/core_test.cpp.

#include "marks/process_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/support/layer_seams.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

class ProcessPathTest : public CoreRunTest {};

struct RemovalCase {
  const char* label;
  std::string before;
  // Compared only when result is 1. With result 0 the file must still hold before, so the empty
  // after of "one byte" plays no part.
  std::string after;
  ProcessResult result;
};

TEST_F(ProcessPathTest, DeleteRemovesExactlyTheMarkAndNothingElse) {
  const std::string text = "text\r\nwith \x00 bytes\xFF";
  // FF FE 00 00 also starts with the two-byte UTF-16LE mark, so the longer mark has to win: FF FE
  // 00 00 41 00 loses four bytes and keeps 41 00. Literals with zero bytes carry an explicit
  // length, since construction from a bare pointer would stop at the first zero. The split before
  // "A" keeps that letter from being read as another hex digit of the escape.
  const RemovalCase cases[] = {
      {"UTF-32BE", std::string("\x00\x00\xFE\xFF", 4) + text, text, 1},
      {"UTF-32LE", std::string("\xFF\xFE\x00\x00", 4) + text, text, 1},
      {"UTF-16BE", "\xFE\xFF" + text, text, 1},
      {"UTF-16LE", "\xFF\xFE" + text, text, 1},
      {"UTF-8", kMark + text, text, 1},
      // clang-format off
      {"UTF-16LE text beginning with U+0000 loses four bytes",
       std::string("\xFF\xFE\x00\x00" "A\x00", 6), "A" + std::string(1, '\0'), 1},
      {"FF FE 41", "\xFF\xFE" "A", "A", 1},
      // clang-format on
      {"only a mark", kMark, "", 1},
      {"two marks lose one", kMark + kMark + "x", kMark + "x", 1},
      {"empty", "", "", 0},
      {"one byte", "\xEF", "", 0},
      {"no mark", "plain", "plain", 0},
      {"a mark later in the file", "x" + kMark, "x" + kMark, 0},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir_.Join("file");
    WriteFileBytes(path, c.before);
    EXPECT_EQ(Run(kDelete, path), c.result);
    const std::string expected = c.result == 1 ? c.after : c.before;
    EXPECT_EQ(ReadFileBytes(path), expected);
  }
  EXPECT_TRUE(script_.dialogs().empty());
  EXPECT_TRUE(script_.messages().empty());
}

// One run takes off one mark, even if another of a different kind follows. FF FE EF BB BF 61
// shrinks by two bytes, then by three, and the third run finds plain "a" and answers 0.
TEST_F(ProcessPathTest, SecondRunRemovesTheSecondMark) {
  const std::string path = dir_.Join("twice");
  // clang-format off
  WriteFileBytes(path, "\xFF\xFE\xEF\xBB\xBF" "a");
  EXPECT_EQ(Run(kDelete, path), 1);
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF" "a");
  // clang-format on
  EXPECT_EQ(Run(kDelete, path), 1);
  EXPECT_EQ(ReadFileBytes(path), "a");
  EXPECT_EQ(Run(kDelete, path), 0);
}

TEST_F(ProcessPathTest, WithoutDeleteAMarkIsFoundAndNothingIsWritten) {
  const std::string path = dir_.Join("marked");
  WriteFileBytes(path, kMark + "x");
  EXPECT_EQ(Run(0, path), 1);
  // kEnumFiles makes no difference to a path that names a file: the answer stays 1, not the 0 a
  // folder gives.
  EXPECT_EQ(Run(kEnumFiles, path), 1);
  EXPECT_EQ(ReadFileBytes(path), kMark + "x");
  EXPECT_TRUE(script_.dialogs().empty());
}

struct DialogCase {
  const char* label;
  Options options;
  std::vector<DialogAction> answer;
  int template_id;
  ProcessResult result;
  // Kept apart from result because OK in the info dialog answers 1 yet writes nothing; only OK in
  // the confirm dialog, shown when kDelete joins kShowInfo, changes the file.
  bool rewritten;
};

TEST_F(ProcessPathTest, FileDialogShowsThePathAndTheMarkAndItsAnswerDecides) {
  const DialogCase cases[] = {
      {"confirm, OK", kDelete | kShowInfo, {Press(IDOK)}, IDD_FILE_CONFIRM, 1, true},
      {"confirm, Skip", kDelete | kShowInfo, {Press(IDC_SKIP)}, IDD_FILE_CONFIRM, 0, false},
      {"confirm, Esc", kDelete | kShowInfo, {Press(IDCANCEL)}, IDD_FILE_CONFIRM, 0, false},
      {"confirm, Abort", kDelete | kShowInfo, {Press(IDC_ABORT)}, IDD_FILE_CONFIRM, -1, false},
      {"info, OK", kShowInfo, {Press(IDOK)}, IDD_FILE_INFO, 1, false},
      {"info, Esc", kShowInfo, {Press(IDCANCEL)}, IDD_FILE_INFO, 0, false},
      {"info, Abort", kShowInfo, {Press(IDC_ABORT)}, IDD_FILE_INFO, -1, false},
      {"other commands do not end it",
       kShowInfo,
       {Press(1004), Press(IDOK)},
       IDD_FILE_INFO,
       1,
       false},
  };
  const std::string path = dir_.Join("shown.txt");
  const std::string before = std::string("\x00\x00\xFE\xFF", 4) + "body";
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the mark for each case, since a confirmed case has stripped it from the shared
    // file.
    WriteFileBytes(path, before);
    // The record keeps the dialogs of earlier cases, so a case is judged by growth of exactly one.
    // For the last case this also shows that the press of 1004 neither closed the dialog nor
    // opened a second one.
    const std::size_t shown_before = script_.dialogs().size();
    script_.Answer(c.answer);
    EXPECT_EQ(Run(c.options, path), c.result);
    ASSERT_EQ(script_.dialogs().size(), shown_before + 1);
    const ShownDialog& shown = script_.dialogs().back();
    EXPECT_EQ(shown.template_id, c.template_id);
    EXPECT_EQ(shown.init_answer, TRUE);
    EXPECT_EQ(shown.texts.at(IDC_FILE_PATH), path);
    EXPECT_EQ(shown.texts.at(IDC_BOM_TYPE), "UTF-32BE");
    EXPECT_EQ(ReadFileBytes(path), c.rewritten ? "body" : before);
  }
}

TEST_F(ProcessPathTest, OptionsAndAnswersDecideTheResultAndTheRewrite) {
  const struct {
    const char* name;
    Options options;
    std::vector<DialogAction> answer;  // empty: no dialog is expected
    bool confirmation;                 // template 103 rather than 102
    ProcessResult result;
    bool removed;
  } cases[] = {
      {"Delete alone", kDelete, {}, false, 1, true},
      {"neither", 0, {}, false, 1, false},
      {"information, OK", kShowInfo, {Press(IDOK)}, false, 1, false},
      {"information, Esc", kShowInfo, {Escape()}, false, 0, false},
      {"information, Abort", kShowInfo, {Press(IDC_ABORT)}, false, -1, false},
      {"confirmation, OK", kShowInfo | kDelete, {Press(IDOK)}, true, 1, true},
      {"confirmation, Skip", kShowInfo | kDelete, {Press(IDC_SKIP)}, true, 0, false},
      {"confirmation, close box", kShowInfo | kDelete, {CloseBox()}, true, 0, false},
      {"confirmation, Abort", kShowInfo | kDelete, {Press(IDC_ABORT)}, true, -1, false},
  };
  const std::string path = dir_.Join("marked.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown_before = script_.dialogs().size();
    if (!c.answer.empty()) script_.Answer(c.answer);
    // clang-format off
    WriteFileBytes(path, std::string("\xFE\xFF\x00" "A", 4));
    EXPECT_EQ(Run(c.options, path), c.result);
    EXPECT_EQ(ReadFileBytes(path), c.removed ? std::string("\x00" "A", 2)
                                             : std::string("\xFE\xFF\x00" "A", 4));
    // clang-format on
    ASSERT_EQ(script_.dialogs().size(), shown_before + (c.answer.empty() ? 0u : 1u));
    if (c.answer.empty()) continue;
    const ShownDialog& dialog = script_.dialogs().back();
    EXPECT_EQ(dialog.caption, "File Information");
    EXPECT_EQ(dialog.template_id, c.confirmation ? IDD_FILE_CONFIRM : IDD_FILE_INFO);
    EXPECT_EQ(dialog.texts.at(IDC_FILE_PATH), path);
    EXPECT_EQ(dialog.texts.at(IDC_BOM_TYPE), "UTF-16BE");
    EXPECT_EQ(dialog.texts.count(IDC_SKIP) == 1, c.confirmation);
    EXPECT_EQ(dialog.texts.count(IDC_ABORT), 1u);
  }
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(ProcessPathTest, FileWithoutAMarkIsNeverShownOrTouched) {
  const std::string path = dir_.Join("plain.txt");
  // clang-format off
  WriteFileBytes(path, "\xEF\xBB" "A");
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB" "A");
  // clang-format on
  EXPECT_TRUE(script_.dialogs().empty());
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(ProcessPathTest, FolderAnswersZeroAndAnAbortDeepInsideEndsEveryLevel) {
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "z.txt"}) {
    WriteFileBytes(dir_.Join(std::string("tree/") + name), kMark + name);
  }
  // Delete alone: every file loses its mark, and the folder still answers 0.
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("tree")), 0);
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "z.txt"}) {
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree/") + name)), name);
  }
  EXPECT_TRUE(script_.dialogs().empty());
  EXPECT_TRUE(script_.messages().empty());

  // EnumFiles clear: nothing is listed.
  WriteFileBytes(dir_.Join("tree/sub/deeper/c.txt"), kMark + "c");
  EXPECT_EQ(Run(kDelete, dir_.Join("tree")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/sub/deeper/c.txt")), kMark + "c");

  // Abort at the only marked file, three levels down: -1 through every level, and the entries
  // listed after it at each level are not handled (they would show their own dialogs).
  for (const char* name : {"a.txt", "sub/b.txt", "z.txt"}) {
    WriteFileBytes(dir_.Join(std::string("tree/") + name), kMark + name);
  }
  script_.Answer({Press(IDC_ABORT)});
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, dir_.Join("tree")), -1);
  EXPECT_EQ(script_.dialogs().size(), 1u);
  for (const char* name : {"a.txt", "sub/b.txt", "z.txt"}) {
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree/") + name)), kMark + name);
  }
}

TEST_F(ProcessPathTest, FileOfManyStepsOfTheRewriteLosesExactlyItsMark) {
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
  EXPECT_TRUE(script_.dialogs().empty());
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(ProcessPathTest, FileChangedWhileItsDialogWasOpenIsLeftAsItIsNow) {
  const std::string path = dir_.Join("changing.txt");
  WriteFileBytes(path, kMark + "before");
  script_.Answer(
      {Meanwhile([&path] { WriteFileBytes(path, kMark + "changed meanwhile"); }), Press(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(path)});
  EXPECT_EQ(ReadFileBytes(path), kMark + "changed meanwhile");
}

TEST_F(ProcessPathTest, FileThatVanishesOrBecomesAFolderWhileItsDialogIsOpen) {
  const std::string path = dir_.Join("target.txt");
  const struct {
    const char* label;
    std::function<void()> change;
    bool folder_after;
  } cases[] = {
      {"removed", [&] { RemoveEntry(path); }, false},
      {"replaced by a folder",
       [&] {
         RemoveEntry(path);
         MakeFolder(path);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, kMark + "x");
    const std::size_t shown_before = script_.messages().size();
    script_.Answer({Meanwhile(c.change), Press(IDOK)});
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    ASSERT_EQ(script_.messages().size(), shown_before + 1);
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
    if (c.folder_after) {
      EXPECT_TRUE(IsFolder(path));
      RemoveEntry(path);
    } else {
      EXPECT_FALSE(FileExists(path)) << "the file was made again";
    }
  }
}

TEST_F(ProcessPathTest, FileReplacedByALinkWhileItsDialogIsOpenLeavesTheOtherFileAlone) {
  const std::string other = dir_.Join("other.txt");
  const std::string path = dir_.Join("target.txt");
  WriteFileBytes(other, kMark + "same");
  if (!MakeFileLink(other, dir_.Join("probe"))) {
    GTEST_SKIP() << "the system makes no file links here";
  }
  RemoveEntry(dir_.Join("probe"));

  WriteFileBytes(path, kMark + "same");
  script_.Answer({Meanwhile([&] {
                    RemoveEntry(path);
                    MakeFileLink(other, path);
                  }),
                  Press(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(ReadFileBytes(other), kMark + "same");
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(path)});
  RemoveEntry(path);
}

TEST_F(ProcessPathTest, PathThatCannotBeResolvedIsNamedAsGiven) {
  std::string long_path;
  while (long_path.size() <= kPathLimit) long_path += std::string(1, kPathSeparator) + "component";
  EXPECT_EQ(Run(kDelete, long_path), 0);
  ASSERT_EQ(script_.messages().size(), 1u);
  // The text up to where the path begins.
  std::string prefix = AttributeMessage("");
  prefix.pop_back();
  const std::string& text = script_.messages()[0].text;
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const std::string shown = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(long_path.compare(0, shown.size(), shown), 0);
  EXPECT_EQ(text.back(), '\n');
}

// The 0 is what a folder answers anyway; the empty dialog list is the real check. "short" holds a
// lone FF, the first byte of a UTF-16LE mark but too little to be one.
TEST_F(ProcessPathTest, FileWithoutAMarkNeverOpensTheDialog) {
  WriteFileBytes(dir_.Join("plain"), "no mark");
  WriteFileBytes(dir_.Join("short"), "\xFF");
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, dir_.path()), 0);
  EXPECT_TRUE(script_.dialogs().empty());
}

// a.txt would match the pattern and lose its mark if it were expanded. Instead "*.txt" is taken as
// a literal name and reported as a missing file.
TEST_F(ProcessPathTest, WildcardsAreNotExpanded) {
  WriteFileBytes(dir_.Join("a.txt"), kMark);
  EXPECT_EQ(Run(kDelete, dir_.Join("*.txt")), 0);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{AttributeMessage(dir_.Join("*.txt"))});
  EXPECT_EQ(ReadFileBytes(dir_.Join("a.txt")), kMark);
}

TEST_F(ProcessPathTest, FolderIsWalkedOnlyWithEnumFiles) {
  WriteFileBytes(dir_.Join("tree/a.txt"), kMark + "a");
  WriteFileBytes(dir_.Join("tree/sub/b.txt"), kMark + "b");

  EXPECT_EQ(Run(kDelete, dir_.Join("tree")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a.txt")), kMark + "a");
  ExpectEveryListingClosed();

  // A folder answers 0 even when it held marked files.
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("tree")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a.txt")), "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/sub/b.txt")), "b");
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(ProcessPathTest, AbortDeepInATreeStopsEverythingAndClosesEveryListing) {
  // Marked files lie only at the bottom of several branches: the first dialog comes from deep
  // inside, and after its Abort no other dialog may appear.
  std::vector<std::string> files;
  for (const char* branch : {"a", "b", "c"}) {
    for (const char* leaf : {"x", "y"}) {
      const std::string path = dir_.Join(std::string("t/") + branch + "/1/2/" + leaf);
      WriteFileBytes(path, kMark + "keep");
      files.push_back(path);
    }
    WriteFileBytes(dir_.Join(std::string("t/") + branch + "/plain"), "plain");
  }
  script_.Answer({Press(IDC_ABORT)});
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, dir_.Join("t")), -1);
  ASSERT_EQ(script_.dialogs().size(), 1u);
  const std::string deep =
      std::string(1, kPathSeparator) + "1" + kPathSeparator + "2" + kPathSeparator;
  EXPECT_NE(script_.dialogs()[0].texts.at(IDC_FILE_PATH).find(deep), std::string::npos);
  for (const std::string& file : files) EXPECT_EQ(ReadFileBytes(file), kMark + "keep");
  ExpectEveryListingClosed();
}

// A walk leaves its folder current after it returns. Both folders hold a marked rel.txt, so the
// bytes show which one the bare name reached: the one in inner is stripped, the one a level above
// stays whole.
TEST_F(ProcessPathTest, RelativePathResolvesAgainstTheFolderTheLastWalkMadeCurrent) {
  WriteFileBytes(dir_.Join("walked/inner/f"), "plain");
  WriteFileBytes(dir_.Join("walked/inner/rel.txt"), kMark + "r");
  WriteFileBytes(dir_.Join("walked/rel.txt"), kMark + "outer");
  // Runs without kDelete, so the walk passes over inner/rel.txt and leaves its mark for the next
  // call to remove.
  EXPECT_EQ(Run(kEnumFiles, dir_.Join("walked/inner")), 0);
  EXPECT_EQ(Run(kDelete, "rel.txt"), 1);
  EXPECT_EQ(ReadFileBytes(dir_.Join("walked/inner/rel.txt")), "r");
  EXPECT_EQ(ReadFileBytes(dir_.Join("walked/rel.txt")), kMark + "outer");
}

}  // namespace
