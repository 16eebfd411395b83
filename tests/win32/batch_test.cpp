// velmora.exe run as a user runs it, in what only the Windows build shows: its dialogs and
// error boxes read and answered from this process as a user's clicks and keys would answer
// them, the system's split of the command line, and files the system keeps. The cases of both
// builds are in tests/e2e/batch_test.cpp, on the same fixture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/e2e/batch_test.h"
#include "tests/win32/win32_test_support.h"

namespace {

// A run whose windows are looked at control by control; it ends by itself with 0.
ProgramRun Ended(const ProgramRun& run) {
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  return run;
}

// Windows alone: a separator before the closing quote and an empty argument are rules of the
// system's split; the POSIX build has its own case of blanks, quotes and backslashes.
TEST_F(BatchTest, ArgumentsWithBlanksAndBackslashesArriveWhole) {
  Store("true", "false", "true");
  const std::string names[] = {"with blank.txt", "two  blanks", "-n", "100%"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    WriteFileBytes(dir_.Join("elsewhere/" + name), kMark + name);
    arguments.push_back(name);
  }
  // A folder named with a separator at its end: quoted, the backslash before the closing quote
  // is doubled, and the split gives it back single.
  WriteFileBytes(dir_.Join("elsewhere/folder with blank/inner"), kMark + "inner");
  arguments.push_back("folder with blank\\");
  // An empty argument is a path too: it cannot be resolved, and is named as given.
  arguments.push_back("");

  const ProgramOutcome outcome = Run(arguments, {{Reply::kOk}});
  EXPECT_EQ(ErrorTexts(outcome), std::vector<std::string>{AttributeMessage("")});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/" + name)), name);
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/folder with blank/inner")), "inner");
}

// Windows alone, as the next two: on POSIX the program run shows no dialog to answer (the GUI
// and terminal suites answer the POSIX dialogs).
TEST_F(BatchTest, ConfirmationShowsTheFileAndAbortEndsTheRun) {
  Store("true", "true", "true");
  const std::string paths[] = {dir_.Join("1.txt"), dir_.Join("2.txt"), dir_.Join("3.txt")};
  WriteFileBytes(paths[0], std::string("\xFF\xFE\x00\x00"
                                       "1\x00\x00\x00",
                                       8));
  WriteFileBytes(paths[1], kMark + "2");
  WriteFileBytes(paths[2], kMark + "3");

  const ProgramRun run =
      Ended(RunProgram(program_, {paths[0], paths[1], paths[2]}, dir_.Join("elsewhere"),
                       {{Click(IDOK)}, {Click(IDC_ABORT)}}));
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
    std::vector<Reply> answer;
    bool removed;
  } cases[] = {
      {"confirmation, OK", "true", {Reply::kOk}, true},
      {"confirmation, Enter on the default button", "true", {Reply::kEnter}, true},
      {"confirmation, Skip", "true", {Reply::kSkip}, false},
      {"confirmation, Esc", "true", {Reply::kEscape}, false},
      {"confirmation, close box", "true", {Reply::kCloseBox}, false},
      {"information, OK", "false", {Reply::kOk}, false},
      {"information, Esc", "false", {Reply::kEscape}, false},
      {"information, close box", "false", {Reply::kCloseBox}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.delete_value, "true", "true");
    const std::string path = dir_.Join("marked.txt");
    const std::string after = dir_.Join("after.txt");
    WriteFileBytes(path, kMark + "m");
    WriteFileBytes(after, kMark + "a");
    // Every answer but Abort lets the run go on to the next path, which shows its own dialog.
    const ProgramOutcome outcome = Run({path, after}, {c.answer, {Reply::kOk}});
    ASSERT_EQ(outcome.windows.size(), 2u);
    EXPECT_EQ(outcome.windows[0].text, path);
    EXPECT_EQ(outcome.windows[1].text, after);
    // The information-only template has no Skip button.
    EXPECT_EQ(outcome.windows[0].asks, std::string(c.delete_value) == "true");
    EXPECT_EQ(ReadFileBytes(path), c.removed ? "m" : kMark + "m");
  }
}

TEST_F(BatchTest, ErrorBoxNamesTheFullPathAndHasOneOkButtonAndAnIcon) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere/last.txt"), kMark + "last");
  const ProgramRun run = Ended(
      RunProgram(program_, {"missing.txt", "last.txt"}, dir_.Join("elsewhere"), {{Click(IDOK)}}));
  ASSERT_EQ(run.windows.size(), 1u);
  const WindowState& box = run.windows[0];
  EXPECT_EQ(box.caption, kErrorCaption);
  EXPECT_EQ(box.Text(kMessageTextId), AttributeMessage(dir_.Join("elsewhere/missing.txt")));
  int buttons = 0, icons = 0;
  for (const ControlState& control : box.controls) {
    if (control.class_name == "Button") ++buttons;
    if (control.class_name == "Static" && (control.style & SS_TYPEMASK) == SS_ICON) ++icons;
  }
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(box.Text(IDOK), "OK");
  EXPECT_EQ(icons, 1);
  // The box is modal and the run waited for it: the next path was handled after it.
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/last.txt")), "last");
}

// Windows alone: hidden, system and read-only attributes, and a file held without sharing.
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

  const ProgramOutcome outcome = Run({hidden, system, read_only, locked, last},
                                     {{Reply::kOk}, {Reply::kOk}, {Reply::kOk}, {Reply::kOk}});
  CloseHandle(hold);
  EXPECT_EQ(ErrorTexts(outcome), (std::vector<std::string>{
                                     SaveMessage(hidden),
                                     SaveMessage(system),
                                     SaveMessage(read_only),
                                     LoadMessage(locked),
                                 }));
  for (const std::string& path : {hidden, system, read_only, locked}) {
    SCOPED_TRACE(path);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(path), kMark + "x");
  }
  EXPECT_EQ(ReadFileBytes(last), "x");
}

}  // namespace
