// Settings files that are not what a settings file should be: binary lines, NUL bytes, a
// mebibyte of text, other line ends, marks of their own, repeated sections, no permission to
// read. Each is read as documented, and Apply leaves it well formed or untouched. POSIX only:
// the settings file is beside a module path the test sets; Windows runs velmora.exe itself
// (tests/win32/hostile_test.cpp).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "settings/options_dialog.h"
#include "settings/settings.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/settings_text.h"

namespace {

// The program "lives" in the temporary folder, so that its settings file is the test's own.
class HostileSettingsTest : public ::testing::Test {
 protected:
  HostileSettingsTest() { SetModuleFileNameForTesting(dir_.Join("velmora").c_str()); }
  ~HostileSettingsTest() override { SetModuleFileNameForTesting(nullptr); }

  std::string SettingsFile() const { return dir_.Join("_setting.ini"); }

  Options Load() {
    Options options = 0xFFFFFFFF;
    LoadOptions(&options);
    return options;
  }

  ScopedTempDir dir_;
  DialogScript script_;
  ScopedCurrentFolder current_folder_;
};

TEST_F(HostileSettingsTest, OddSettingsFilesReadAsDocumentedAndApplyKeepsThemWellFormed) {
  // Bytes of every value but the line ends, in lines of 64.
  std::string binary;
  for (int i = 0; i < 4096; ++i) {
    const char byte = static_cast<char>((i * 131 + 7) & 0xFF);
    if (byte == '\n' || byte == '\r') continue;
    binary += byte;
    if (binary.size() % 65 == 64) binary += '\n';
  }
  binary += '\n';
  const char nul_value[] = "[Velmora]\nDelete=fa\0lse\nEnumFiles=false\n";
  const char utf16[] = "\xFF\xFE[\0V\0]\0\n\0";
  const std::string written = SettingsText("true", "false", "false");
  const struct {
    const char* label;
    std::string file;
    mode_t mode;
    Options loaded;
    // What Apply with "Remove BOM" alone leaves; empty: the write is refused, the file stays
    // as it was and the save message is shown.
    std::string saved;
  } cases[] = {
      {"binary lines, no section", binary, 0600, kEnumFiles, binary + written},
      {"NUL inside a value: the text before it is the value, an unknown word",
       std::string(nul_value, sizeof nul_value - 1), 0600, kDelete,
       "[Velmora]\nDelete=true\nEnumFiles=false\nShowInfo=false\n"},
      {"over a mebibyte: read and replaced like any other",
       "[Velmora]\nDelete=false\nEnumFiles=false\n" + std::string(1024 * 1024, ';'), 0600, 0,
       "[Velmora]\nDelete=true\nEnumFiles=false\nShowInfo=false\n" + std::string(1024 * 1024, ';')},
      {"CRLF", SettingsText("false", "true", "0", "\r\n"), 0600, kShowInfo,
       SettingsText("true", "false", "false", "\r\n")},
      {"lone CR", "[Velmora]\rShowInfo=TRUE\rEnumFiles=void\r", 0600, kShowInfo,
       "[Velmora]\rShowInfo=false\rEnumFiles=false\rDelete=true\r"},
      {"a UTF-8 mark of its own", kMark + "[Velmora]\nDelete=true\n", 0600, kDelete | kEnumFiles,
       kMark + written},
      {"a UTF-16 mark: no line of it is a section", std::string(utf16, sizeof utf16 - 1), 0600,
       kEnumFiles, std::string(utf16, sizeof utf16 - 1) + "\n" + written},
      {"repeated sections and keys: the first of each is read and replaced",
       "[Velmora]\nDelete=false\nDelete=yes\n[Velmora]\nShowInfo=true\nEnumFiles=false\n", 0600,
       kShowInfo,
       "[Velmora]\nDelete=true\nDelete=yes\n[Velmora]\nShowInfo=false\nEnumFiles=false\n"},
      {"no permission to read", "[Velmora]\nDelete=true\n", 0200, kEnumFiles, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.mode != 0600 && geteuid() == 0) continue;  // root reads every file
    WriteFileBytes(SettingsFile(), c.file);
    ASSERT_EQ(chmod(SettingsFile().c_str(), c.mode), 0);
    EXPECT_EQ(Load(), c.loaded);

    // The boxes open showing what was loaded; they are set to "Remove BOM" alone and applied.
    std::vector<DialogAction> answer;
    const std::pair<Options, int> boxes[] = {
        {kDelete, IDC_REMOVE_BOM}, {kShowInfo, IDC_SHOW_INFO}, {kEnumFiles, IDC_ENUM_FILES}};
    for (const auto& [bit, box] : boxes) {
      if (((c.loaded & bit) != 0) != (bit == kDelete)) answer.push_back(Toggle(box));
    }
    answer.push_back(Press(IDOK));
    script_.Answer(answer);
    const std::size_t before = script_.messages().size();
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0),
              0);
    chmod(SettingsFile().c_str(), 0600);
    if (c.saved.empty()) {
      EXPECT_EQ(ReadFileBytes(SettingsFile()), c.file);
      ASSERT_EQ(script_.messages().size(), before + 1);
      EXPECT_EQ(script_.messages().back().text, SaveMessage(SettingsFile()));
    } else {
      EXPECT_EQ(ReadFileBytes(SettingsFile()), c.saved);
      EXPECT_EQ(script_.messages().size(), before);
      EXPECT_EQ(Load(), kDelete);
    }
    EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"_setting.ini"});
  }
}

}  // namespace
