// Trees and settings files that work against the program, on the system's own calls: names
// Windows allows that look like anything but names, paths at the path limit and over it,
// files that vanish or are replaced while their dialog is open, and settings files that are not
// what a settings file should be, read and written by the system's own profile calls.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "resources/resource.h"
#include "settings/settings.h"
#include "tests/win32/win32_test_support.h"

namespace {

class HostileOnWindows : public ProcessPathOnWindows {};

TEST_F(HostileOnWindows, OddNamesAreHandledAndTheWalkGoesOn) {
  const std::string names[] = {
      "-",      "--help", "-rf",        " leading blank", "%s%n%x",           "a;b,c=d+e",
      "[x]{y}", "'q'",    "!#$&()~^@`", ".dot",           "trailing.dots.txt"};
  const std::string folder = dir_.Join("odd");
  for (const std::string& name : names) WriteFileBytes(folder + "\\" + name, kMark + "z");
  // A name the narrow code page cannot spell: the listing gives it with substitutes.
  const std::wstring unspellable = Widen(folder) + L"\\\u4E2D\u6587.txt";
  ASSERT_TRUE(WriteWideFile(unspellable, kMark + "w"));

  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(folder + "\\" + name), "z");
  }
  EXPECT_EQ(ReadWideFile(unspellable), kMark + "w");
  EXPECT_EQ(
      MessageTexts(script_.windows()),
      std::vector<std::string>{Message("Can't get information of the file.", folder + "\\??.txt")});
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
  EXPECT_EQ(MessageTexts(script_.windows()),
            (std::vector<std::string>{
                Message("Can't get information of the file.", at_limit),
                Message("Can't get information of the file.", over.substr(0, kPathLimit))}));
}

TEST_F(HostileOnWindows, FileThatVanishesOrBecomesAFolderWhileItsDialogIsOpen) {
  const std::string path = dir_.Join("target.txt");
  const struct {
    const char* label;
    std::function<void()> change;
    bool folder_after;
  } cases[] = {
      {"removed", [&] { DeleteFileA(path.c_str()); }, false},
      {"replaced by a folder",
       [&] {
         DeleteFileA(path.c_str());
         CreateDirectoryA(path.c_str(), nullptr);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, kMark + "x");
    ThreadWindowScript script;
    script.Answer({Meanwhile(c.change), Click(IDOK)});
    script.Answer({Click(IDOK)});
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    EXPECT_EQ(MessageTexts(script.windows()),
              std::vector<std::string>{Message("Can't open and save the file.", path)});
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (c.folder_after) {
      EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
      EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
      RemoveDirectoryA(path.c_str());
    } else {
      EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << "the file was made again";
    }
  }
}

TEST_F(HostileOnWindows, FileReplacedByALinkWhileItsDialogIsOpenLeavesTheOtherFileAlone) {
  typedef BOOLEAN(WINAPI * CreateLink)(LPCSTR, LPCSTR, DWORD);
  const CreateLink create_link = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
  const std::string other = dir_.Join("other.txt");
  const std::string path = dir_.Join("target.txt");
  WriteFileBytes(other, kMark + "same");
  if (create_link == nullptr || !create_link(dir_.Join("probe").c_str(), other.c_str(), 0)) {
    GTEST_SKIP() << "the system makes no file links here";
  }
  DeleteFileA(dir_.Join("probe").c_str());

  WriteFileBytes(path, kMark + "same");
  script_.Answer({Meanwhile([&] {
                    DeleteFileA(path.c_str());
                    create_link(path.c_str(), other.c_str(), 0);
                  }),
                  Click(IDOK)});
  script_.Answer({Click(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(ReadFileBytes(other), kMark + "same");
  EXPECT_EQ(MessageTexts(script_.windows()),
            std::vector<std::string>{Message("Can't open and save the file.", path)});
  DeleteFileA(path.c_str());
}

// The program's own copy with its settings beside it; the file's values as the system's own
// reader gives them are what the program must act on.
class HostileSettingsOnWindows : public ::testing::Test {
 protected:
  HostileSettingsOnWindows()
      : program_(dir_.Join("tools\\velmora.exe")), settings_(dir_.Join("tools\\_setting.ini")) {
    CreateDirectoryA(dir_.Join("tools").c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program_.c_str(), FALSE)) << VELMORA_EXECUTABLE;
  }

  // The options as the system's reader gives the stored words.
  Options SystemReading() const {
    const struct {
      const char* key;
      const char* default_value;
      Options bit;
    } keys[] = {{"Delete", "false", kDelete},
                {"ShowInfo", "false", kShowInfo},
                {"EnumFiles", "true", kEnumFiles}};
    Options options = 0;
    for (const auto& k : keys) {
      char value[256] = "";
      GetPrivateProfileStringA("Velmora", k.key, k.default_value, value, 255, settings_.c_str());
      if (ParseFlagValue(value) != 0) options |= k.bit;
    }
    return options;
  }

  TempFolder dir_;
  std::string program_;
  std::string settings_;
};

TEST_F(HostileSettingsOnWindows, OddSettingsFilesAreReadAsTheSystemReadsThemAndApplyStoresThem) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  const struct {
    const char* label;
    std::string file;
  } cases[] = {
      {"binary", binary},
      {"binary, then the section", binary + "\r\n[Velmora]\r\nDelete=true\r\nEnumFiles=false\r\n"},
      {"over a mebibyte", "[Velmora]\r\nDelete=true\r\nEnumFiles=false\r\n" +
                              std::string(1024 * 1024 + 16, ';') + "\r\n[Other]\r\nX=1\r\n"},
      {"LF only", "[Velmora]\nDelete=true\nEnumFiles=false\n[Other]\nX=1\n"},
      {"lone CR", "[Velmora]\rDelete=true\rEnumFiles=false\r[Other]\rX=1\r"},
      {"a UTF-8 mark of its own", kMark + "[Velmora]\r\nDelete=true\r\nEnumFiles=false\r\n"},
      {"repeated sections and keys",
       "[Velmora]\r\nDelete=true\r\nDelete=false\r\n[Velmora]\r\nEnumFiles=false\r\n"
       "EnumFiles=true\r\n[Other]\r\nX=1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(settings_, c.file);
    const Options expected = SystemReading();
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
    EXPECT_EQ(removed, (expected & kDelete) != 0);
    EXPECT_EQ(dialogs > 0, (expected & kShowInfo) != 0);
    if ((expected & kShowInfo) != 0) {
      EXPECT_EQ(dialogs, (expected & kEnumFiles) != 0 ? 2u : 1u);
    }
    if ((expected & kDelete) != 0) {
      EXPECT_EQ(ReadFileBytes(dir_.Join("tree\\inner.txt")) == "i", (expected & kEnumFiles) != 0);
    }

    // Apply with the boxes as they opened: the system's reader then gives the same options,
    // and the other section is still there.
    const bool had_other = c.file.find("[Other]") != std::string::npos;
    run = RunProgram(program_, {}, dir_.Join("tools"), {{Click(IDOK)}});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{});
    EXPECT_EQ(SystemReading(), expected);
    char value[16] = "";
    GetPrivateProfileStringA("Other", "X", "", value, sizeof value, settings_.c_str());
    if (had_other) {
      EXPECT_STREQ(value, "1");
    }
    std::printf("%s: options %u, file of %u bytes after Apply\n", c.label,
                static_cast<unsigned>(expected),
                static_cast<unsigned>(ReadFileBytes(settings_).size()));
  }
}

}  // namespace
