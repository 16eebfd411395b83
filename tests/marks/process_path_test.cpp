#include "marks/process_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

class ProcessPathTest : public CoreRunTest {};

struct RemovalCase {
  const char* label;
  std::string before;
  std::string after;
  ProcessResult result;
};

TEST_F(ProcessPathTest, DeleteRemovesExactlyTheMarkAndNothingElse) {
  const std::string text = "text\r\nwith \x00 bytes\xFF";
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
    WriteFileBytes(path, before);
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

TEST_F(ProcessPathTest, FileWithoutAMarkNeverOpensTheDialog) {
  WriteFileBytes(dir_.Join("plain"), "no mark");
  WriteFileBytes(dir_.Join("short"), "\xFF");
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, dir_.path()), 0);
  EXPECT_TRUE(script_.dialogs().empty());
}

TEST_F(ProcessPathTest, MissingPathShowsTheAttributeMessageWithTheResolvedPath) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ForgetCurrentDirectory();
  EXPECT_EQ(Run(kDelete, "sub/../missing.txt"), 0);
  ASSERT_EQ(script_.messages().size(), 1u);
  const ShownMessage& box = script_.messages()[0];
  EXPECT_EQ(box.caption, kErrorCaption);
  EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(box.text, AttributeMessage(dir_.Join("missing.txt")));
}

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
  EXPECT_EQ(OpenListingCount(), 0);

  // A folder answers 0 even when it held marked files.
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("tree")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a.txt")), "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/sub/b.txt")), "b");
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(ProcessPathTest, WalkHandlesEveryNameButDotAndDotDot) {
  const char* names[] = {".hidden",  "..twice",           "...",        ". leading blank",
                         "-dash",    "tab\tname",         "line\nfeed", "back\\slash",
                         "quote\"d", "\xFF\xFE not UTF-8"};
  for (const char* name : names) WriteFileBytes(dir_.Join(std::string("w/") + name), kMark + "z");
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("w")), 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("w/") + name)), "z");
  }
  // "." and ".." are skipped: the parent's file is untouched.
  WriteFileBytes(dir_.Join("outside"), kMark);
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("w")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("outside")), kMark);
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
  EXPECT_NE(script_.dialogs()[0].texts.at(IDC_FILE_PATH).find("/1/2/"), std::string::npos);
  for (const std::string& file : files) EXPECT_EQ(ReadFileBytes(file), kMark + "keep");
  EXPECT_EQ(OpenListingCount(), 0);
}

TEST_F(ProcessPathTest, FolderThatCannotBeEnteredIsPassedOverSilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root enters every folder";
  WriteFileBytes(dir_.Join("p/locked/inside"), kMark);
  WriteFileBytes(dir_.Join("p/open/inside"), kMark);
  ASSERT_EQ(chmod(dir_.Join("p/locked").c_str(), 0), 0);
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("p")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/open/inside")), "");
  EXPECT_TRUE(script_.messages().empty());
  chmod(dir_.Join("p/locked").c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/locked/inside")), kMark);
}

TEST_F(ProcessPathTest, ReadOnlyFileMeetsTheSaveMessageAndStaysUnchanged) {
  const std::string path = dir_.Join("readonly");
  WriteFileBytes(path, kMark + "r");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Run(kDelete, path), 0);
  EXPECT_EQ(ReadFileBytes(path), kMark + "r");
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(path)});
}

TEST_F(ProcessPathTest, UnreadableFileMeetsTheLoadMessage) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = dir_.Join("secret");
  WriteFileBytes(path, kMark);
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  EXPECT_EQ(Run(kDelete, path), 0);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(path)});
}

TEST_F(ProcessPathTest, RelativePathResolvesAgainstTheFolderTheLastWalkMadeCurrent) {
  WriteFileBytes(dir_.Join("walked/inner/f"), "plain");
  WriteFileBytes(dir_.Join("walked/inner/rel.txt"), kMark + "r");
  WriteFileBytes(dir_.Join("walked/rel.txt"), kMark + "outer");
  EXPECT_EQ(Run(kEnumFiles, dir_.Join("walked/inner")), 0);
  EXPECT_EQ(Run(kDelete, "rel.txt"), 1);
  EXPECT_EQ(ReadFileBytes(dir_.Join("walked/inner/rel.txt")), "r");
  EXPECT_EQ(ReadFileBytes(dir_.Join("walked/rel.txt")), kMark + "outer");
}

TEST_F(ProcessPathTest, NewFileOnTheInodeOfAFileHandledEarlierInTheRunIsHandled) {
  // ext4 gives a freed inode number to the next new file at once, and its birth times move in
  // ticks of milliseconds: the new file looks like the old one but for its inode's generation.
  const std::string first = dir_.Join("reused/first.txt");
  WriteFileBytes(first, kMark + "first");
  struct stat old_file;
  ASSERT_EQ(stat(first.c_str(), &old_file), 0);
  Options options = kDelete;
  BeginRun();
  EXPECT_EQ(ProcessPath(&options, first.c_str()), 1);
  ASSERT_EQ(unlink(first.c_str()), 0);
  std::string reused;
  for (int i = 0; i < 64 && reused.empty(); ++i) {
    const std::string candidate = dir_.Join("reused/new" + std::to_string(i) + ".txt");
    WriteFileBytes(candidate, kMark + "second");
    struct stat now;
    ASSERT_EQ(stat(candidate.c_str(), &now), 0);
    if (now.st_ino == old_file.st_ino && now.st_dev == old_file.st_dev) reused = candidate;
  }
  if (reused.empty()) {
    EndRun();
    GTEST_SKIP() << "this file system does not give a freed inode number to a new file";
  }
  EXPECT_EQ(ProcessPath(&options, reused.c_str()), 1);
  EndRun();
  EXPECT_EQ(ReadFileBytes(reused), "second");
  EXPECT_TRUE(script_.messages().empty());
}

}  // namespace
