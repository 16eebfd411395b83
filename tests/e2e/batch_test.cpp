// The real executable run as a user runs it, on both builds (the Windows build's tests under
// Wine compile this file too): a copy placed in a folder of its own, with its settings file
// beside it, started with paths from some other folder.

#include "tests/e2e/batch_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/marked_tree.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/settings_text.h"

namespace {

TEST_F(BatchTest, RemovesEachMarkFromFilesAndFoldersAndLeavesTheRest) {
  Store("true", "false", "true");
  const std::vector<MarkedTreeFile> files = MarkedTree();
  for (const auto& file : files) WriteFileBytes(dir_.Join("tree/" + file.name), file.before);
  WriteFileBytes(dir_.Join("single.txt"), kMark + "single");

  const ProgramOutcome outcome = Run({dir_.Join("tree"), dir_.Join("single.txt")});
  EXPECT_EQ(outcome.windows.size(), 0u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("tree/" + file.name)), file.after);
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("single.txt")), "single");
}

TEST_F(BatchTest, ReadsTheSettingsBesideItsOwnCopy) {
  WriteFileBytes(dir_.Join("tree/a"), kMark + "a");
  WriteFileBytes(dir_.Join("file"), kMark + "f");

  // Nothing stored: EnumFiles alone, so nothing is removed.
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // A settings file in the folder it is started from is not its own.
  dir_.StoreSettings("elsewhere/_setting.ini", "true", "false", "true");
  Run({dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // EnumFiles off: a named file is still handled, a folder is not walked.
  Store("TRUE", "0", "false");
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a")), kMark + "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), "f");

  // Any word that is not an off word is on; an empty value is off, also for EnumFiles.
  Store("yes", "", "1");
  Run({dir_.Join("tree")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a")), "a");
  WriteFileBytes(dir_.Join("tree/b"), kMark + "b");
  Store("true", "null", "");
  Run({dir_.Join("tree")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/b")), kMark + "b");
}

TEST_F(BatchTest, RelativePathNamesTheFileInTheStartFolder) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere/note.txt"), kMark + "here");
  WriteFileBytes(dir_.Join("elsewhere/tree/inner.txt"), kMark + "inner");
  WriteFileBytes(dir_.Join("tools/note.txt"), kMark + "beside");
  // Neither the settings lookup nor the walk of "tree" moves where note.txt is looked for.
  Run({"tree", "note.txt"});
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/note.txt")), "here");
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/tree/inner.txt")), "inner");
  EXPECT_EQ(ReadFileBytes(dir_.Join("tools/note.txt")), kMark + "beside");
}

TEST_F(BatchTest, WildcardsAreNotExpanded) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere/a.txt"), kMark + "a");
  const ProgramOutcome outcome = Run({"*.txt"}, {{Reply::kOk}});
  EXPECT_EQ(ErrorTexts(outcome),
            std::vector<std::string>{AttributeMessage(dir_.Join("elsewhere/*.txt"))});
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/a.txt")), kMark + "a");
}

}  // namespace
