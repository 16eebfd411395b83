// velmora.exe started without a path: the options dialog, answered from this process, and the
// settings file that the program's own profile calls write beside the executable.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/program_run.h"
#include "tests/win32/win32_test_support.h"

namespace {

const std::string kWrittenByDefault = SettingsText("true", "false", "true", "\r\n");

class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest()
      : dir_(VELMORA_EXECUTABLE),
        program_(dir_.program()),
        settings_(dir_.Join("tools/_setting.ini")) {}

  // Runs the options mode from the temporary folder; it ends by itself with 0.
  ProgramRun Run(WindowAnswers answers) {
    ProgramRun run = RunProgram(program_, {}, dir_.path(), answers);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    return run;
  }

  // A missing box gives -1, which no BST_ value equals, so it fails the comparison of the maps
  // instead of passing as unchecked.
  static std::map<int, LRESULT> Checks(const WindowState& dialog) {
    std::map<int, LRESULT> checks;
    for (int id : {IDC_REMOVE_BOM, IDC_SHOW_INFO, IDC_ENUM_FILES}) {
      const ControlState* box = dialog.Find(id);
      checks[id] = box != nullptr ? box->check : -1;
    }
    return checks;
  }

  PlacedProgram dir_;
  const std::string program_;
  const std::string settings_;  // beside the program's copy
};

TEST_F(OptionsTest, OpensWithTheDefaultsAndApplyStoresTheBoxesInKeyOrder) {
  const struct {
    const char* name;
    WindowAction apply;
  } cases[] = {
      {"Apply clicked", Click(IDOK)},
      {"Enter on the default button", Key(VK_RETURN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(settings_.c_str());
    const ProgramRun run = Run({{Click(IDC_REMOVE_BOM), c.apply}});
    ASSERT_EQ(run.windows.size(), 1u);
    const WindowState& dialog = run.windows[0];
    EXPECT_EQ(dialog.caption, kOptionsCaption);
    EXPECT_EQ(Checks(dialog), (std::map<int, LRESULT>{
                                  {IDC_REMOVE_BOM, BST_UNCHECKED},
                                  {IDC_SHOW_INFO, BST_UNCHECKED},
                                  {IDC_ENUM_FILES, BST_CHECKED},
                              }));
    EXPECT_EQ(ReadFileBytes(settings_), kWrittenByDefault);
  }
}

TEST_F(OptionsTest, StoredWordsShowAsTheirBoxesAndApplyRewritesThemAsTrueOrFalse) {
  WriteFileBytes(settings_,
                 "; kept\r\n[Other]\r\nDelete=keep\r\n[Velmora]\r\nDelete=yes\r\nShowInfo=NULL\r\n"
                 "EnumFiles=0\r\nUnknown=1\r\n");
  const ProgramRun run = Run({{Click(IDC_SHOW_INFO), Click(IDOK)}});
  ASSERT_EQ(run.windows.size(), 1u);
  EXPECT_EQ(Checks(run.windows[0]), (std::map<int, LRESULT>{
                                        {IDC_REMOVE_BOM, BST_CHECKED},
                                        {IDC_SHOW_INFO, BST_UNCHECKED},
                                        {IDC_ENUM_FILES, BST_UNCHECKED},
                                    }));
  // The click turns ShowInfo from NULL to true, while yes and 0 are only respelled. The comment
  // line, the unknown key and the other section's Delete stay as they were.
  EXPECT_EQ(ReadFileBytes(settings_),
            "; kept\r\n[Other]\r\nDelete=keep\r\n[Velmora]\r\nDelete=true\r\nShowInfo=true\r\n"
            "EnumFiles=false\r\nUnknown=1\r\n");
}

TEST_F(OptionsTest, EscAndTheCloseBoxStoreNothing) {
  const struct {
    const char* name;
    WindowAction close;
  } cases[] = {
      {"Esc", Key(VK_ESCAPE)},
      {"close box", CloseBox()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(settings_.c_str());
    ProgramRun run = Run({{Click(IDC_REMOVE_BOM), Click(IDC_ENUM_FILES), c.close}});
    EXPECT_EQ(run.windows.size(), 1u);
    EXPECT_FALSE(FileExists(settings_));

    // With a file already there, the click would turn Delete to true if it were stored, and the
    // byte comparison would also catch keys added for the other boxes.
    const std::string stored = "[Velmora]\r\nDelete=false\r\n";
    WriteFileBytes(settings_, stored);
    run = Run({{Click(IDC_REMOVE_BOM), c.close}});
    EXPECT_EQ(run.windows.size(), 1u);
    EXPECT_EQ(ReadFileBytes(settings_), stored);
  }
}

TEST_F(OptionsTest, ApplyThatCannotStoreShowsTheSaveMessage) {
  const std::string stored = "[Velmora]\r\nDelete=false\r\n";
  WriteFileBytes(settings_, stored);
  // Another process holds the settings file without sharing it, so the writes fail.
  HANDLE hold = CreateFileA(settings_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  const ProgramRun run = Run({{Click(IDC_REMOVE_BOM), Click(IDOK)}, {Click(IDOK)}});
  CloseHandle(hold);
  ASSERT_EQ(run.windows.size(), 2u);
  EXPECT_EQ(run.windows[1].caption, kErrorCaption);
  EXPECT_EQ(run.windows[1].Text(kMessageTextId), SaveMessage(settings_));
  EXPECT_EQ(ReadFileBytes(settings_), stored);
}

// tools\_setting.ini is a link to store\settings.ini: Apply writes the file the link leads to,
// beside which its new copy is made, and the link stays, so that the next Apply goes there too.
TEST(OptionsThroughALink, ApplyWritesThroughTheLinkAndKeepsIt) {
  ScopedTempDir dir;
  const std::string tools = dir.Join("tools");
  const std::string store = dir.Join("store");
  const std::string program = tools + "\\velmora.exe";
  CreateDirectoryA(tools.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program.c_str(), FALSE)) << VELMORA_EXECUTABLE;
  WriteFileBytes(store + "\\settings.ini", "[Velmora]\r\nDelete=false\r\n[Other]\r\nX=1\r\n");
  // Under Wine a Windows program makes no link (CreateSymbolicLinkA answers TRUE and makes
  // nothing): it is made on the Unix side.
  const std::string unix_tools = UnixPath(tools);
  if (unix_tools.empty()) GTEST_SKIP() << "not under Wine: no Unix side to make the link on";
  ASSERT_TRUE(
      RunUnixShell("ln -s ../store/settings.ini " + ShellWord(unix_tools + "/_setting.ini")));

  const std::string stored[] = {
      SettingsText("true", "false", "true", "\r\n") + "[Other]\r\nX=1\r\n",
      SettingsText("false", "false", "true", "\r\n") + "[Other]\r\nX=1\r\n",
  };
  for (const std::string& expected : stored) {
    SCOPED_TRACE(expected);
    const ProgramRun run = RunProgram(program, {}, tools, {{Click(IDC_REMOVE_BOM), Click(IDOK)}});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(store + "\\settings.ini"), expected);
    EXPECT_EQ(EntryNames(store), std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(EntryNames(tools), (std::vector<std::string>{"_setting.ini", "velmora.exe"}));
  }
}

}  // namespace
