// Trees and settings files that work against the program, on the system's own calls: names
// Windows allows that look like anything but names, paths at the system's own path limit and
// over it, and settings files that are not what a settings file should be, read and written by
// the program's own profile calls. Files that vanish or are replaced while their dialog is
// open are in the cases of both builds (tests/marks/process_path_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marks/process_path.h"
#include "resources/resource.h"
#include "settings/settings.h"
#include "tests/support/core_run_test.h"
#include "tests/support/program_run.h"
#include "tests/win32/win32_test_support.h"

namespace {

class HostileOnWindows : public CoreRunTest {};

// Windows alone: a name the narrow code page cannot spell. The odd names both builds allow are
// in tests/marks/hostile_names_test.cpp.
TEST_F(HostileOnWindows, OddNamesAreHandledAndTheWalkGoesOn) {
  const std::string folder = dir_.Join("odd");
  WriteFileBytes(folder + "\\plain.txt", kMark + "z");
  // The listing gives it with substitutes: a name that names nothing.
  const std::wstring unspellable = Widen(folder) + L"\\\u4E2D\u6587.txt";
  ASSERT_TRUE(WriteWideFile(unspellable, kMark + "w"));

  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  EXPECT_EQ(ReadFileBytes(folder + "\\plain.txt"), "z");
  EXPECT_EQ(ReadWideFile(unspellable), kMark + "w");
  EXPECT_EQ(script_.MessageTexts(),
            std::vector<std::string>{AttributeMessage(folder + "\\??.txt")});
}

TEST_F(HostileOnWindows, PathsAtTheLimitAndOverIt) {
  // The resolved path has room for kPathLimit (260) characters; the system's narrow file calls
  // take one fewer, as MAX_PATH counts the terminator.
  const std::string folder = dir_.Join("lim");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const auto path_of = [&](std::size_t length, char letter) {
    return folder + "\\" + std::string(length - folder.size() - 1, letter);
  };
  const std::string fits = path_of(kPathLimit - 1, 'F');
  const std::string at_limit = path_of(kPathLimit, 'L');
  const std::string over = path_of(kPathLimit + 1, 'O');
  for (const std::string& path : {fits, at_limit, over}) {
    ASSERT_TRUE(WriteWideFile(Widen(path), kMark + "x")) << path.size();
  }

  EXPECT_EQ(Run(kDelete, fits), 1);
  EXPECT_EQ(Run(kDelete, at_limit), 0);
  EXPECT_EQ(Run(kDelete, over), 0);
  EXPECT_EQ(ReadWideFile(Widen(fits)), "x");
  EXPECT_EQ(ReadWideFile(Widen(at_limit)), kMark + "x");
  EXPECT_EQ(ReadWideFile(Widen(over)), kMark + "x");
  // At the limit the path resolves but the system will not give its attributes: it is named in
  // full. One over, it cannot be resolved: it is named as given, cut to the limit.
  EXPECT_EQ(script_.MessageTexts(),
            (std::vector<std::string>{AttributeMessage(at_limit),
                                      AttributeMessage(over.substr(0, kPathLimit))}));
}

// The program's own copy with its settings beside it.
class HostileSettingsOnWindows : public ::testing::Test {
 protected:
  HostileSettingsOnWindows()
      : dir_(VELMORA_EXECUTABLE),
        program_(dir_.program()),
        settings_(dir_.Join("tools/_setting.ini")) {}

  PlacedProgram dir_;
  std::string program_;
  std::string settings_;
};

// The text as UTF-16LE, for text of ASCII characters.
std::string Utf16(const std::string& text) {
  std::string bytes;
  for (char c : text) bytes += std::string(1, c) + '\0';
  return bytes;
}

// Each file's options as the program's reader (the same as on Linux: the format rules in
// platform/profile/) gives them, and the file as Apply leaves it when the boxes stay as they
// opened: the keys set where they were, a missing key added after the section's last key line
// (a missing section at the end) in the file's first line end, every other byte kept.
TEST_F(HostileSettingsOnWindows, OddSettingsFilesGiveTheirOptionsAndApplyKeepsEveryOtherByte) {
  // Every byte value, sixteen times over. Its first line end is the lone CR of byte 2, it holds
  // no section of the program's, and its last line has no line end.
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  const std::string section = "[Velmora]\r\nDelete=true\r\nEnumFiles=false\r\n";
  const std::string other = "[Other]\r\nX=1\r\n";
  const std::string wide = Utf16(section + other);
  // The program's section with the defaults, appended after a last line without its end, in a
  // file whose first line end is a lone CR (UTF-16LE's CR is followed by a zero byte).
  const std::string defaults_after_cr =
      "\r[Velmora]\rDelete=false\rShowInfo=false\rEnumFiles=true\r";
  const std::string notes(1024 * 1024 + 16, ';');
  // Larger than the system's reader holds: under Wine 8 it gives up at about 282 MiB, as it
  // keeps the whole file and a copy twice its size in a 32-bit process. ShowInfo is in the
  // file's second section of the program's, after the hole.
  constexpr ULONGLONG kLargeSize = 300ull * 1024 * 1024;
  const std::string large_tail = "\r\n" + other + "[Velmora]\r\nShowInfo=true\r\n";
  const FileLayout large = {section, kLargeSize - section.size() - large_tail.size(), large_tail};

  const struct {
    const char* label;
    FileLayout before;
    Options options;
    FileLayout after;  // after Apply with the boxes as they opened
  } cases[] = {
      {"binary", AsLayout(binary), kEnumFiles, AsLayout(binary + defaults_after_cr)},
      {"binary, then the section", AsLayout(binary + "\r\n" + section), kDelete,
       AsLayout(binary + "\r\n" + section + "ShowInfo=false\r")},
      {"over a mebibyte", AsLayout(section + notes + "\r\n" + other), kDelete,
       AsLayout(section + "ShowInfo=false\r\n" + notes + "\r\n" + other)},
      {"LF only", AsLayout("[Velmora]\nDelete=true\nEnumFiles=false\n[Other]\nX=1\n"), kDelete,
       AsLayout("[Velmora]\nDelete=true\nEnumFiles=false\nShowInfo=false\n[Other]\nX=1\n")},
      {"lone CR", AsLayout("[Velmora]\rDelete=true\rEnumFiles=false\r[Other]\rX=1\r"), kDelete,
       AsLayout("[Velmora]\rDelete=true\rEnumFiles=false\rShowInfo=false\r[Other]\rX=1\r")},
      {"a UTF-8 mark of its own", AsLayout(kMark + section), kDelete,
       AsLayout(kMark + section + "ShowInfo=false\r\n")},
      // The first key of a name wins, looked for in every section of the program's name.
      {"repeated sections and keys",
       AsLayout("[Velmora]\r\nDelete=true\r\nDelete=false\r\n[Velmora]\r\nEnumFiles=false\r\n"
                "EnumFiles=true\r\n" +
                other),
       kDelete,
       AsLayout("[Velmora]\r\nDelete=true\r\nDelete=false\r\nShowInfo=false\r\n[Velmora]\r\n"
                "EnumFiles=false\r\nEnumFiles=true\r\n" +
                other)},
      // One pair of quotes goes; blanks inside them stay, so " false " is no word and counts on.
      {"quoted values",
       AsLayout("[Velmora]\r\nDelete=\"false\"\r\nShowInfo='0'\r\nEnumFiles=\" false \"\r\n" +
                other),
       kEnumFiles, AsLayout(SettingsText("false", "false", "true", "\r\n") + other)},
      // Text of two bytes a character is read as bytes: no section of the program's name.
      {"UTF-16LE without a mark", AsLayout(wide), kEnumFiles, AsLayout(wide + defaults_after_cr)},
      {"UTF-16LE with its mark", AsLayout("\xFF\xFE" + wide), kEnumFiles,
       AsLayout("\xFF\xFE" + wide + defaults_after_cr)},
      {"300 MiB, its last key after a hole", large, kDelete | kShowInfo, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileLayout(settings_, c.before);
    WriteFileBytes(dir_.Join("file.txt"), kMark + "f");
    WriteFileBytes(dir_.Join("tree\\inner.txt"), kMark + "i");

    // Every dialog is answered OK: Delete shows in the file, ShowInfo in the dialogs, EnumFiles
    // in whether the folder's file was reached.
    ProgramRun run = RunProgram(program_, {dir_.Join("file.txt"), dir_.Join("tree")},
                                dir_.Join("tools"), {{Click(IDOK)}, {Click(IDOK)}});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{});
    const bool removed = ReadFileBytes(dir_.Join("file.txt")) == "f";
    const std::size_t dialogs = run.windows.size();
    EXPECT_EQ(removed, (c.options & kDelete) != 0);
    EXPECT_EQ(dialogs > 0, (c.options & kShowInfo) != 0);
    if ((c.options & kShowInfo) != 0) {
      EXPECT_EQ(dialogs, (c.options & kEnumFiles) != 0 ? 2u : 1u);
    }
    if ((c.options & kDelete) != 0) {
      EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\inner.txt")) == "i", (c.options & kEnumFiles) != 0);
    }

    // Apply with the boxes as they opened.
    run = RunProgram(program_, {}, dir_.Join("tools"), {{Click(IDOK)}});
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.windows.size(), 1u);
    EXPECT_EQ(run.windows[0].Find(IDC_REMOVE_BOM)->check == BST_CHECKED,
              (c.options & kDelete) != 0);
    EXPECT_EQ(run.windows[0].Find(IDC_SHOW_INFO)->check == BST_CHECKED,
              (c.options & kShowInfo) != 0);
    EXPECT_EQ(run.windows[0].Find(IDC_ENUM_FILES)->check == BST_CHECKED,
              (c.options & kEnumFiles) != 0);
    EXPECT_EQ(LayoutDifference(settings_, c.after), "");
  }
}

}  // namespace
