// The settings and the options dialog in-process. POSIX only: the settings file is found beside
// a module path the test sets (SetModuleFileNameForTesting); on Windows it is beside the real
// executable, so its cases run velmora.exe itself (tests/win32/options_test.cpp).

#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/posix_layer.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "settings/options_dialog.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/settings_text.h"
#include "tests/support/unnameable_folder.h"

namespace {

// The program "lives" in a temporary folder, so that its settings file is the test's own.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    SetModuleFileNameForTesting(dir_.Join("velmora").c_str());
    SelectLeadBytes("UTF-8");
  }
  ~SettingsTest() override {
    SetModuleFileNameForTesting(nullptr);
    SetSelfLinkForTesting(nullptr);
    SetStartPathForTesting(nullptr);
    SelectLeadBytes("UTF-8");
  }

  std::string SettingsFile() const { return dir_.Join("_setting.ini"); }

  void Store(const std::string& delete_value, const std::string& show_value,
             const std::string& enum_value) {
    WriteFileBytes(SettingsFile(), SettingsText(delete_value, show_value, enum_value));
  }

  // The executable is found as on a system without /proc: by the path it was started by.
  void WithoutProc(const std::string& start_path) {
    SetModuleFileNameForTesting(nullptr);
    SetSelfLinkForTesting(dir_.Join("no-proc/self/exe").c_str());
    SetStartPathForTesting(start_path.c_str());
  }

  static std::string CurrentFolder() {
    char current[kPathBufferSize] = "";
    return getcwd(current, sizeof current) != nullptr ? current : "";
  }

  Options Load() {
    Options options = 0xFFFFFFFF;
    LoadOptions(&options);
    return options;
  }

  ScopedTempDir dir_;
  DialogScript script_;
  ScopedCurrentFolder current_folder_;
};

TEST(ParseFlagValue, FirstMatchingWordDecides) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"", 0},     {"false", 0},  {"FALSE", 0}, {"null", 0}, {"NULL", 0},   {"Void", 0},
      {"0", 0},    {"true", 1},   {"TRUE", 1},  {"True", 1}, {"1", 1},      {"00", -1},
      {"yes", -1}, {"on", -1},    {"off", -1},  {"2", -1},   {" true", -1}, {"true ", -1},
      {"tru", -1}, {"truee", -1}, {"f", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFlagValue(c.text), c.expected);
  }
}

// Loading writes nothing: no settings file where there was none, and no temporary copy (the
// writer's "_setting.ini.XXXXXX") beside one that is there.
TEST_F(SettingsTest, NothingStoredGivesEnumFilesAlone) {
  EXPECT_EQ(Load(), kEnumFiles);
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{});
  WriteFileBytes(SettingsFile(), "[Other]\nDelete=true\n");
  EXPECT_EQ(Load(), kEnumFiles);
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"_setting.ini"});
  EXPECT_EQ(ReadFileBytes(SettingsFile()), "[Other]\nDelete=true\n");
}

TEST_F(SettingsTest, StoredValuesReadAsTheWordsSay) {
  const struct {
    const char* delete_value;
    const char* show_value;
    const char* enum_value;
    Options expected;
  } cases[] = {
      {"true", "false", "true", kDelete | kEnumFiles},
      {"TRUE", "True", "NULL", kDelete | kShowInfo},
      {"Void", "0", "1", kEnumFiles},
      {"00", "yes", "on", kDelete | kShowInfo | kEnumFiles},
      {"off", "", "", kDelete},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.delete_value) + "/" + c.show_value + "/" + c.enum_value);
    Store(c.delete_value, c.show_value, c.enum_value);
    EXPECT_EQ(Load(), c.expected);
  }
}

TEST_F(SettingsTest, SaveWritesAllThreeKeysInOrder) {
  Options options = kDelete | kEnumFiles;
  EXPECT_TRUE(SaveOptions(&options));
  EXPECT_EQ(ReadFileBytes(SettingsFile()), SettingsText("true", "false", "true"));
  options = kShowInfo;
  EXPECT_TRUE(SaveOptions(&options));
  EXPECT_EQ(ReadFileBytes(SettingsFile()), SettingsText("false", "true", "false"));
  // Each save writes a temporary copy beside the file and renames it over the file.
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"_setting.ini"});
}

TEST_F(SettingsTest, LoadingMakesTheExecutablesFolderCurrent) {
  ASSERT_EQ(chdir("/"), 0);
  ForgetCurrentDirectory();
  Load();
  char current[kPathBufferSize];
  ASSERT_GT(GetCurrentDirectoryA(kPathBufferSize, current), 0u);
  EXPECT_EQ(std::string(current), dir_.path());
  EXPECT_EQ(std::string(getcwd(current, sizeof current)), dir_.path());
}

TEST_F(SettingsTest, TwoByteFolderNamesKeepTheirSecondByte) {
  // 0x95 0x5C is one character in code page 932; its second byte has the value of "\".
  // clang-format off
  const std::string folder = dir_.Join("v\x95\x5C" "d");
  // clang-format on
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  char path[kPathBufferSize];

  SelectLeadBytes("SHIFT_JIS");
  // clang-format off
  SetModuleFileNameForTesting((folder + "/x\x95\x5C" "exe").c_str());
  // clang-format on
  SettingsFilePath(path);
  EXPECT_EQ(std::string(path), folder + "/_setting.ini");

  // Read byte by byte, the same name has a separator where the character's second byte is:
  // the folder "x\x95" would be the executable's.
  ASSERT_EQ(mkdir((folder + "/x\x95\x5C").c_str(), 0700), 0);
  SelectLeadBytes("UTF-8");
  SettingsFilePath(path);
  EXPECT_EQ(std::string(path), folder + "/x\x95\x5C/_setting.ini");
}

TEST_F(SettingsTest, OptionsDialogShowsTheStoredStates) {
  const struct {
    bool stored;
    Options options;
    int remove, show, enumerate;
  } cases[] = {
      {false, 0, BST_UNCHECKED, BST_UNCHECKED, BST_CHECKED},
      {true, kDelete, BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED},
      {true, kShowInfo | kEnumFiles, BST_UNCHECKED, BST_CHECKED, BST_CHECKED},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      Store(c.options & kDelete ? "yes" : "0", c.options & kShowInfo ? "1" : "void",
            c.options & kEnumFiles ? "TRUE" : "null");
    }
    script_.Answer({Press(IDCANCEL)});
    EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_OPTIONS), nullptr,
                              OptionsDialog, 0),
              0);
    const ShownDialog& shown = script_.dialogs().back();
    EXPECT_EQ(shown.init_answer, TRUE);
    EXPECT_EQ(shown.checks.at(IDC_REMOVE_BOM), c.remove);
    EXPECT_EQ(shown.checks.at(IDC_SHOW_INFO), c.show);
    EXPECT_EQ(shown.checks.at(IDC_ENUM_FILES), c.enumerate);
  }
}

TEST_F(SettingsTest, EscWritesNothingAndCreatesNoFile) {
  script_.Answer({Toggle(IDC_REMOVE_BOM), Toggle(IDC_SHOW_INFO), Press(IDCANCEL)});
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0);
  EXPECT_FALSE(FileExists(SettingsFile()));

  Store("1", "yes", "TRUE");
  script_.Answer({Toggle(IDC_REMOVE_BOM), Press(IDCANCEL)});
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0);
  EXPECT_EQ(ReadFileBytes(SettingsFile()), SettingsText("1", "yes", "TRUE"));
}

TEST_F(SettingsTest, ApplyStoresTheBoxesAndRewritesEveryKey) {
  script_.Answer({Toggle(IDC_REMOVE_BOM), Toggle(IDC_ENUM_FILES), Toggle(IDC_SHOW_INFO),
                  Toggle(IDC_SHOW_INFO), Toggle(IDC_SHOW_INFO), Press(IDOK)});
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0), 0);
  EXPECT_EQ(ReadFileBytes(SettingsFile()), SettingsText("true", "true", "false"));

  // Nothing changed: the stored spellings are still rewritten as "true" and "false".
  WriteFileBytes(SettingsFile(), "; kept\r\n" + SettingsText("1", "void", "yes", "\r\n"));
  script_.Answer({Press(IDOK)});
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0);
  EXPECT_EQ(ReadFileBytes(SettingsFile()),
            "; kept\r\n" + SettingsText("true", "false", "true", "\r\n"));
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(SettingsTest, ApplyThatCannotStoreTellsTheUser) {
  // A folder where the settings file should be: reading gives the defaults, writing fails.
  ASSERT_EQ(mkdir(SettingsFile().c_str(), 0700), 0);
  script_.Answer({Toggle(IDC_REMOVE_BOM), Press(IDOK)});
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0), 0);
  ASSERT_EQ(script_.dialogs().size(), 1u);
  EXPECT_EQ(script_.dialogs()[0].checks.at(IDC_ENUM_FILES), BST_CHECKED);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(SettingsFile())});
}

// Without /proc the executable is the regular file that the path it was started by names,
// taken against the folder the process started in (not the current one), with its links
// resolved; the settings file lies beside it. A path that names no regular file gives no
// settings file at all, and the current folder is left as it was.
TEST_F(SettingsTest, WithoutProcTheExecutableIsFoundByThePathItWasStartedBy) {
  WriteFileBytes(dir_.Join("bin/velmora"), "");
  ASSERT_EQ(mkdir(dir_.Join("links").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../bin/velmora", dir_.Join("links/velmora").c_str()), 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  RecordProcessStart();
  // The same file, named relative to "/": found only if taken against the current folder.
  const std::string from_root = dir_.Join("bin/velmora").substr(1);

  const std::string beside = dir_.Join("bin/_setting.ini");
  const struct {
    const char* name;
    std::string start_path;
    std::string settings;
  } cases[] = {
      {"a full path", dir_.Join("bin/velmora"), beside},
      {"a path relative to the start folder", "bin/../bin/velmora", beside},
      {"a link", dir_.Join("links/velmora"), beside},
      {"a relative link", "./links/velmora", beside},
      {"a path relative to the current folder", from_root, ""},
      {"a folder", dir_.Join("bin"), ""},
      {"a missing file", dir_.Join("bin/missing"), ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutProc(c.start_path);
    ASSERT_EQ(chdir("/"), 0);
    ForgetCurrentDirectory();
    char path[kPathBufferSize] = "?";
    SettingsFilePath(path);
    EXPECT_EQ(std::string(path), c.settings);
    EXPECT_EQ(CurrentFolder(), c.settings.empty() ? "/" : dir_.Join("bin"));
  }

  // A start folder without a name gives a relative start path nothing to be taken against.
  const UnnameableFolder removed = UnnameableFolder::Removed(dir_.Join("gone"));
  ASSERT_EQ(fchdir(removed.fd()), 0);
  RecordProcessStart();
  WithoutProc(from_root);
  ASSERT_EQ(chdir("/"), 0);
  ForgetCurrentDirectory();
  char path[kPathBufferSize] = "?";
  SettingsFilePath(path);
  EXPECT_EQ(std::string(path), "");
}

// An executable that cannot be found has no settings file: the options take their defaults,
// whatever a settings file in the current folder says, nothing is written, and Apply tells the
// user that the options were not stored.
TEST_F(SettingsTest, AnExecutableThatCannotBeFoundHasNoSettings) {
  WithoutProc(dir_.Join("missing/velmora"));
  const std::string planted = dir_.Join("elsewhere/_setting.ini");
  const std::string planted_text = SettingsText("true", "true", "false");
  WriteFileBytes(planted, planted_text);
  ASSERT_EQ(chdir(dir_.Join("elsewhere").c_str()), 0);
  ForgetCurrentDirectory();

  char name[kPathBufferSize] = "?";
  EXPECT_EQ(GetModuleFileNameA(nullptr, name, kPathLimit), 0u);
  EXPECT_EQ(std::string(name), "");
  EXPECT_EQ(Load(), kEnumFiles);
  const Options options = kDelete | kShowInfo;
  EXPECT_FALSE(SaveOptions(&options));

  script_.Answer({Toggle(IDC_SHOW_INFO), Press(IDOK)});
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0), 0);
  ASSERT_EQ(script_.dialogs().size(), 1u);
  EXPECT_EQ(script_.dialogs()[0].checks.at(IDC_REMOVE_BOM), BST_UNCHECKED);
  EXPECT_EQ(script_.dialogs()[0].checks.at(IDC_SHOW_INFO), BST_UNCHECKED);
  EXPECT_EQ(script_.dialogs()[0].checks.at(IDC_ENUM_FILES), BST_CHECKED);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage("_setting.ini")});

  EXPECT_EQ(ReadFileBytes(planted), planted_text);
  EXPECT_EQ(CurrentFolder(), dir_.Join("elsewhere"));
  std::vector<std::string> left;
  for (const char* folder : {"", "elsewhere"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Join(folder))) {
      left.push_back(entry.path().filename().string());
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"_setting.ini", "elsewhere"}));
}

}  // namespace
