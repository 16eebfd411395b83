// velmora.exe run as a user runs it: a copy placed in a folder of its own with its settings
// file beside it, started with paths from some other folder, its dialogs and error boxes read
// and answered from this process as a user's clicks and keys would answer them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/marked_tree.h"
#include "tests/win32/win32_test_support.h"

namespace {

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : program_(dir_.Join("tools\\velmora.exe")) {
    CreateDirectoryA(dir_.Join("tools").c_str(), nullptr);
    CreateDirectoryA(dir_.Join("elsewhere").c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program_.c_str(), FALSE)) << VELMORA_EXECUTABLE;
  }

  void Store(const std::string& delete_value, const std::string& show_value,
             const std::string& enum_value) {
    WriteFileBytes(dir_.Join("tools\\_setting.ini"),
                   SettingsText(delete_value, show_value, enum_value, "\r\n"));
  }

  // Every run ends by itself with 0.
  ProgramRun Run(const std::vector<std::string>& arguments, WindowAnswers answers = {},
                 const std::string& start = "") {
    ProgramRun run =
        RunProgram(program_, arguments, start.empty() ? dir_.Join("elsewhere") : start, answers);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    return run;
  }

  static std::vector<std::string> Captions(const ProgramRun& run) {
    std::vector<std::string> captions;
    for (const WindowState& window : run.windows) captions.push_back(window.caption);
    return captions;
  }

  static std::vector<std::string> MessageTexts(const ProgramRun& run) {
    std::vector<std::string> texts;
    for (const WindowState& window : run.windows) {
      EXPECT_EQ(window.caption, kErrorCaption);
      texts.push_back(window.Text(kMessageTextId));
    }
    return texts;
  }

  ScopedTempDir dir_;
  std::string program_;
};

TEST_F(BatchTest, RemovesEachMarkFromFilesAndFoldersAndLeavesTheRest) {
  Store("true", "false", "true");
  std::vector<MarkedTreeFile> files = MarkedTree();
  for (MarkedTreeFile& file : files) {
    for (char& c : file.name) c = c == '/' ? '\\' : c;
  }
  for (const auto& file : files) {
    WriteFileBytes(dir_.Join(std::string("tree\\") + file.name), file.before);
  }
  WriteFileBytes(dir_.Join("single.txt"), kMark + "single");

  const ProgramRun run = Run({dir_.Join("tree"), dir_.Join("single.txt")});
  EXPECT_EQ(Captions(run), std::vector<std::string>{});
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree\\") + file.name)), file.after);
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("single.txt")), "single");
}

TEST_F(BatchTest, ReadsTheSettingsBesideItsOwnCopy) {
  WriteFileBytes(dir_.Join("tree\\a"), kMark + "a");
  WriteFileBytes(dir_.Join("file"), kMark + "f");

  // Nothing stored: EnumFiles alone, so nothing is removed.
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // A settings file in the folder it is started from is not its own.
  WriteFileBytes(dir_.Join("elsewhere\\_setting.ini"), "[Velmora]\r\nDelete=true\r\n");
  Run({dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // EnumFiles off: a named file is still handled, a folder is not walked.
  Store("TRUE", "0", "false");
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\a")), kMark + "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), "f");

  // Any word that is not an off word is on; an empty value is off, also for EnumFiles.
  Store("yes", "", "1");
  Run({dir_.Join("tree")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\a")), "a");
  WriteFileBytes(dir_.Join("tree\\b"), kMark + "b");
  Store("true", "null", "");
  Run({dir_.Join("tree")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\b")), kMark + "b");
}

TEST_F(BatchTest, RelativePathNamesTheFileInTheStartFolder) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere\\note.txt"), kMark + "here");
  WriteFileBytes(dir_.Join("elsewhere\\tree\\inner.txt"), kMark + "inner");
  WriteFileBytes(dir_.Join("tools\\note.txt"), kMark + "beside");
  // Neither the settings lookup nor the walk of "tree" moves where note.txt is looked for.
  Run({"tree", "note.txt"});
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\note.txt")), "here");
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\tree\\inner.txt")), "inner");
  EXPECT_EQ(ReadFileBytes(dir_.Join("tools\\note.txt")), kMark + "beside");
}

TEST_F(BatchTest, ArgumentsWithBlanksAndBackslashesArriveWhole) {
  Store("true", "false", "true");
  const std::string names[] = {"with blank.txt", "two  blanks", "-n", "100%"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    WriteFileBytes(dir_.Join("elsewhere\\" + name), kMark + name);
    arguments.push_back(name);
  }
  // A folder named with a separator at its end: quoted, the backslash before the closing quote
  // is doubled, and the split gives it back single.
  WriteFileBytes(dir_.Join("elsewhere\\folder with blank\\inner"), kMark + "inner");
  arguments.push_back("folder with blank\\");
  // An empty argument is a path too: it cannot be resolved, and is named as given.
  arguments.push_back("");

  const ProgramRun run = Run(arguments, {{Click(IDOK)}});
  EXPECT_EQ(MessageTexts(run),
            std::vector<std::string>{Message("Can't get information of the file.", "")});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\" + name)), name);
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\folder with blank\\inner")), "inner");
}

TEST_F(BatchTest, ConfirmationShowsTheFileAndAbortEndsTheRun) {
  Store("true", "true", "true");
  const std::string paths[] = {dir_.Join("1.txt"), dir_.Join("2.txt"), dir_.Join("3.txt")};
  WriteFileBytes(paths[0], std::string("\xFF\xFE\x00\x00"
                                       "1\x00\x00\x00",
                                       8));
  WriteFileBytes(paths[1], kMark + "2");
  WriteFileBytes(paths[2], kMark + "3");

  const ProgramRun run = Run({paths[0], paths[1], paths[2]}, {{Click(IDOK)}, {Click(IDC_ABORT)}});
  ASSERT_EQ(run.windows.size(), 2u);
  const WindowState& first = run.windows[0];
  EXPECT_EQ(first.caption, "File Information");
  EXPECT_EQ(first.Text(IDC_FILE_PATH), paths[0]);
  EXPECT_EQ(first.Text(IDC_BOM_TYPE), "UTF-32LE");
  EXPECT_EQ(first.Text(IDC_SKIP), "Skip(&S)") << "the confirmation asks: it has Skip";
  EXPECT_EQ(run.windows[1].Text(IDC_FILE_PATH), paths[1]);
  EXPECT_EQ(run.windows[1].Text(IDC_BOM_TYPE), "UTF-8");

  EXPECT_EQ(ReadFileBytes(paths[0]), std::string("1\x00\x00\x00", 4));
  EXPECT_EQ(ReadFileBytes(paths[1]), kMark + "2");
  EXPECT_EQ(ReadFileBytes(paths[2]), kMark + "3");
}

TEST_F(BatchTest, EachWayOfAnsweringTheDialogsActsAsItsCommand) {
  const struct {
    const char* name;
    const char* delete_value;
    std::vector<WindowAction> answer;
    bool removed;
  } cases[] = {
      {"confirmation, OK", "true", {Click(IDOK)}, true},
      {"confirmation, Enter on the default button", "true", {Key(VK_RETURN)}, true},
      {"confirmation, Skip", "true", {Click(IDC_SKIP)}, false},
      {"confirmation, Esc", "true", {Key(VK_ESCAPE)}, false},
      {"confirmation, close box", "true", {CloseBox()}, false},
      {"information, OK", "false", {Click(IDOK)}, false},
      {"information, Esc", "false", {Key(VK_ESCAPE)}, false},
      {"information, close box", "false", {CloseBox()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.delete_value, "true", "true");
    const std::string path = dir_.Join("marked.txt");
    const std::string after = dir_.Join("after.txt");
    WriteFileBytes(path, kMark + "m");
    WriteFileBytes(after, kMark + "a");
    // Every answer but Abort lets the run go on to the next path, which shows its own dialog.
    const ProgramRun run = Run({path, after}, {c.answer, {Click(IDOK)}});
    ASSERT_EQ(run.windows.size(), 2u);
    EXPECT_EQ(run.windows[0].Text(IDC_FILE_PATH), path);
    EXPECT_EQ(run.windows[1].Text(IDC_FILE_PATH), after);
    // The information-only template has no Skip button.
    EXPECT_EQ(run.windows[0].Find(IDC_SKIP) != nullptr, std::string(c.delete_value) == "true");
    EXPECT_EQ(ReadFileBytes(path), c.removed ? "m" : kMark + "m");
  }
}

TEST_F(BatchTest, ErrorBoxNamesTheFullPathAndHasOneOkButtonAndAnIcon) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere\\last.txt"), kMark + "last");
  const ProgramRun run = Run({"missing.txt", "last.txt"}, {{Click(IDOK)}});
  ASSERT_EQ(run.windows.size(), 1u);
  const WindowState& box = run.windows[0];
  EXPECT_EQ(box.caption, kErrorCaption);
  EXPECT_EQ(box.Text(kMessageTextId),
            Message("Can't get information of the file.", dir_.Join("elsewhere\\missing.txt")));
  int buttons = 0, icons = 0;
  for (const ControlState& control : box.controls) {
    if (control.class_name == "Button") ++buttons;
    if (control.class_name == "Static" && (control.style & SS_TYPEMASK) == SS_ICON) ++icons;
  }
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(box.Text(IDOK), "OK");
  EXPECT_EQ(icons, 1);
  // The box is modal and the run waited for it: the next path was handled after it.
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\last.txt")), "last");
}

TEST_F(BatchTest, FilesTheSystemKeepsMeetTheSaveOrLoadMessageAndStayUnchanged) {
  Store("true", "false", "true");
  const std::string hidden = dir_.Join("hidden.txt");
  const std::string system = dir_.Join("system.txt");
  const std::string read_only = dir_.Join("read-only.txt");
  const std::string locked = dir_.Join("locked.txt");
  const std::string last = dir_.Join("last.txt");
  for (const std::string& path : {hidden, system, read_only, locked, last}) {
    WriteFileBytes(path, kMark + "x");
  }
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesA(system.c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_NE(GetFileAttributesA(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Another process holds this one without sharing it.
  HANDLE hold = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);

  const ProgramRun run = Run({hidden, system, read_only, locked, last},
                             {{Click(IDOK)}, {Click(IDOK)}, {Click(IDOK)}, {Click(IDOK)}});
  CloseHandle(hold);
  EXPECT_EQ(MessageTexts(run), (std::vector<std::string>{
                                   Message("Can't open and save the file.", hidden),
                                   Message("Can't open and save the file.", system),
                                   Message("Can't open and save the file.", read_only),
                                   Message("Can't open and load the file.", locked),
                               }));
  for (const std::string& path : {hidden, system, read_only, locked}) {
    SCOPED_TRACE(path);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(path), kMark + "x");
  }
  EXPECT_EQ(ReadFileBytes(last), "x");
}

TEST_F(BatchTest, WildcardsAreNotExpanded) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere\\a.txt"), kMark + "a");
  const ProgramRun run = Run({"*.txt"}, {{Click(IDOK)}});
  EXPECT_EQ(MessageTexts(run),
            std::vector<std::string>{
                Message("Can't get information of the file.", dir_.Join("elsewhere\\*.txt"))});
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere\\a.txt")), kMark + "a");
}

}  // namespace
