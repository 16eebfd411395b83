// Names that the narrow calls would turn into other names, paths or devices, under Wine: what
// the code page gives by its closest match, names holding a separator (made on the Unix side,
// where Windows cannot make them), DOS device names, names ending in a dot or a blank, links to
// devices, and an executable deeper than the path limit. Each such name is named in an
// attribute message and nothing is opened for it; the files it would have reached keep their
// marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/win32/win32_test_support.h"

namespace {

// The narrow form the system's own narrow calls give: closest matches included.
std::string AsListed(const std::wstring& wide) {
  char narrow[4 * MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

// A Windows path with every "\" and ":" in its full-width form: one name.
std::wstring FullWidth(const std::string& path) {
  std::wstring name;
  for (const char c : path) {
    name += c == '\\' ? L'\uFF3C' : c == ':' ? L'\uFF1A' : static_cast<wchar_t>(c);
  }
  return name;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class ExactNamesOnWindows : public CoreRunTest {
 protected:
  // Makes a file with the bytes on the Unix side, by its Unix name inside the folder.
  void WriteUnixFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::string octal;
    for (const unsigned char c : bytes) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      octal += escaped;
    }
    ASSERT_TRUE(RunUnixShell("printf " + ShellWord(octal) + " > " +
                             ShellWord(UnixPath(folder) + "/" + name)))
        << name;
  }

  // True when the Unix file begins with the UTF-8 mark.
  bool UnixFileIsMarked(const std::string& folder, const std::string& name) {
    return RunUnixShell("[ \"$(od -An -tx1 -N3 " + ShellWord(UnixPath(folder) + "/" + name) +
                        " | tr -d ' ')\" = efbbbf ]");
  }
};

TEST_F(ExactNamesOnWindows, ListedNamesThatAreNotTheEntrysOwnAreNamedAndNeverOpened) {
  ASSERT_FALSE(UnixPath(dir_.path()).empty()) << "needs Wine, to make names Windows cannot";
  const std::string tree = dir_.Join("top\\mid\\tree");
  // What the names would reach: two folders up, and by an absolute path.
  WriteFileBytes(dir_.Join("top\\victim.txt"), kMark + "v");
  WriteFileBytes(dir_.Join("top\\outside\\inner.txt"), kMark + "o");
  WriteFileBytes(dir_.Join("top\\abs-victim.txt"), kMark + "a");
  WriteFileBytes(tree + "\\a.txt", kMark + "plain a");
  WriteFileBytes(tree + "\\notes", kMark + "notes");
  WriteFileBytes(tree + "\\caf\xE9.txt", kMark + "exact in 1252");

  // Names made by Windows: each only the code page's closest match spells as a path or
  // another name.
  const std::wstring wide_tree = Widen(tree);
  const std::wstring planted[] = {
      L"..\uFF3C..\uFF3Cvictim.txt",
      FullWidth(dir_.Join("top\\abs-victim.txt")),
      L"\u0101.txt",
  };
  for (const std::wstring& name : planted) {
    ASSERT_TRUE(WriteWideFile(wide_tree + L"\\" + name, kMark + "planted"));
  }
  const std::wstring planted_folder = L"..\uFF3C..\uFF3Coutside";
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide_tree + L"\\" + planted_folder).c_str(), nullptr));
  ASSERT_TRUE(WriteWideFile(wide_tree + L"\\" + planted_folder + L"\\inner.txt", kMark + "p"));

  // Names made on the Unix side: a separator or a colon inside the name, DOS devices with any
  // extension and trailing blanks, names that end in a dot or a blank beside their twin.
  const std::string unix_names[] = {
      "..\\..\\victim.txt",
      "c:victim.txt",
      "AUX",
      "aux.c",
      "COM1",
      "com1.txt",
      "CON",
      "con .txt",
      "NUL",
      "nul.txt",
      "NUL.tar.gz",
      "lpt9.log",
      "CONIN$",
      "conout$.x",
      "COM\xC2\xB9",
      "notes.",
      "notes ",
  };
  for (const std::string& name : unix_names) WriteUnixFile(tree, name, kMark + "unix");

  EXPECT_EQ(Run(kDelete | kEnumFiles, tree), 0);

  std::vector<std::string> expected;
  for (const std::wstring& name : planted)
    expected.push_back(AttributeMessage(tree + "\\" + AsListed(name)));
  expected.push_back(AttributeMessage(tree + "\\" + AsListed(planted_folder)));
  for (const std::string& name : unix_names) {
    wchar_t wide[MAX_PATH] = L"";
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide, MAX_PATH);
    expected.push_back(AttributeMessage(tree + "\\" + AsListed(wide)));
  }
  EXPECT_EQ(Sorted(script_.MessageTexts()), Sorted(expected));

  // Nothing they would reach, and none of them, was touched.
  EXPECT_EQ(ReadFileBytes(dir_.Join("top\\victim.txt")), kMark + "v");
  EXPECT_EQ(ReadFileBytes(dir_.Join("top\\outside\\inner.txt")), kMark + "o");
  EXPECT_EQ(ReadFileBytes(dir_.Join("top\\abs-victim.txt")), kMark + "a");
  for (const std::wstring& name : planted) {
    EXPECT_EQ(ReadWideFile(wide_tree + L"\\" + name), kMark + "planted") << AsListed(name);
  }
  EXPECT_EQ(ReadWideFile(wide_tree + L"\\" + planted_folder + L"\\inner.txt"), kMark + "p");
  for (const std::string& name : unix_names) EXPECT_TRUE(UnixFileIsMarked(tree, name)) << name;
  // The names that are the entries' own are handled as ever, the twins of the dotted ones too.
  EXPECT_EQ(ReadFileBytes(tree + "\\a.txt"), "plain a");
  EXPECT_EQ(ReadFileBytes(tree + "\\notes"), "notes");
  EXPECT_EQ(ReadFileBytes(tree + "\\caf\xE9.txt"), "exact in 1252");
}

TEST_F(ExactNamesOnWindows, WhatIsNoDiskFileIsClosedUnreadWithTheLoadMessage) {
  ASSERT_FALSE(UnixPath(dir_.path()).empty()) << "needs Wine, to make links to devices";
  const std::string tree = dir_.Join("tree");
  WriteFileBytes(tree + "\\after.txt", kMark + "after");
  // Links that the listing gives as files; a serial port blocks its reader for ever.
  std::vector<std::string> links = {"zero.txt", "null.log"};
  std::string script = "ln -s /dev/zero " + ShellWord(UnixPath(tree) + "/zero.txt") +
                       " && ln -s /dev/null " + ShellWord(UnixPath(tree) + "/null.log");
  if (RunUnixShell("[ -c /dev/ttyS0 ]")) {
    links.push_back("serial.txt");
    script += " && ln -s /dev/ttyS0 " + ShellWord(UnixPath(tree) + "/serial.txt");
  }
  ASSERT_TRUE(RunUnixShell(script));

  EXPECT_EQ(Run(kDelete | kEnumFiles, tree), 0);

  std::vector<std::string> expected;
  for (const std::string& link : links) expected.push_back(LoadMessage(tree + "\\" + link));
  EXPECT_EQ(Sorted(script_.MessageTexts()), Sorted(expected));
  EXPECT_EQ(ReadFileBytes(tree + "\\after.txt"), "after");
}

// The program itself, started with wide arguments as a user's shell starts it.
class ExactCommandLineOnWindows : public ::testing::Test {
 protected:
  ExactCommandLineOnWindows() : program_(dir_.Join("tools\\velmora.exe")) {
    CreateDirectoryA(dir_.Join("tools").c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program_.c_str(), FALSE)) << VELMORA_EXECUTABLE;
    WriteFileBytes(dir_.Join("tools\\_setting.ini"), SettingsText("true", "false", "true", "\r\n"));
  }

  ScopedTempDir dir_;
  std::string program_;
};

TEST_F(ExactCommandLineOnWindows, EntriesAreUsedOnlyAsTheUserWroteThem) {
  const std::string d = dir_.Join("d");
  for (const char* name : {"a.txt", "victim.txt", "sub\\notes", "caf\xE9.txt", "plain.txt"}) {
    WriteFileBytes(d + "\\" + name, kMark + name);
  }
  ASSERT_TRUE(WriteWideFile(Widen(d) + L"\\\u0101.txt", kMark + "wide"));
  const std::vector<std::wstring> arguments = {
      L"d\\\u0101.txt",                                  // "ā" becomes "a": a.txt, never named
      L"d\\sub\\notes\uFF3C..\uFF3C..\uFF3Cvictim.txt",  // full-width: d\victim.txt
      L"d\\caf\u00E9.txt",  // "é" is in the code page: the file itself
      L"d\\plain.txt",
  };
  const ProgramRun run = RunProgramWide(Widen(program_), arguments, Widen(dir_.path()), {});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows),
            (std::vector<std::string>{AttributeMessage(AsListed(arguments[0])),
                                      AttributeMessage(AsListed(arguments[1]))}));
  EXPECT_EQ(ReadFileBytes(d + "\\a.txt"), kMark + "a.txt");
  EXPECT_EQ(ReadFileBytes(d + "\\victim.txt"), kMark + "victim.txt");
  EXPECT_EQ(ReadWideFile(Widen(d) + L"\\\u0101.txt"), kMark + "wide");
  EXPECT_EQ(ReadFileBytes(d + "\\caf\xE9.txt"), "caf\xE9.txt");
  EXPECT_EQ(ReadFileBytes(d + "\\plain.txt"), "plain.txt");
}

TEST_F(ExactCommandLineOnWindows, ProgramDeeperThanThePathLimitTakesNoOtherFoldersSettings) {
  // A copy whose full name is 299 characters: the name the narrow call gives is cut at 260,
  // where its folder part is an ancestor of the program's folder, with settings of its own
  // whose path fits in the path limit.
  std::string ancestor = dir_.Join("deep");
  while (ancestor.size() + 41 <= 240) ancestor += "\\" + std::string(40, 'd');
  const std::string folder = ancestor + "\\" + std::string(286 - ancestor.size(), 'x');
  const std::string program = folder + "\\velmora.exe";
  ASSERT_EQ(program.size(), 299u);
  ASSERT_EQ(program.substr(0, MAX_PATH).rfind('\\'), ancestor.size());

  std::string made;
  for (std::size_t at = folder.find('\\', dir_.path().size() + 1);;
       at = folder.find('\\', at + 1)) {
    made = at == std::string::npos ? folder : folder.substr(0, at);
    CreateDirectoryW((L"\\\\?\\" + Widen(made)).c_str(), nullptr);
    if (at == std::string::npos) break;
  }
  ASSERT_TRUE(
      CopyFileW(Widen(VELMORA_EXECUTABLE).c_str(), (L"\\\\?\\" + Widen(program)).c_str(), FALSE));
  const std::string own = SettingsText("false", "false", "true", "\r\n");
  const std::string other = SettingsText("true", "false", "true", "\r\n");
  ASSERT_TRUE(WriteWideFile(Widen(folder + "\\_setting.ini"), own));
  ASSERT_TRUE(WriteWideFile(Widen(ancestor + "\\_setting.ini"), other));
  WriteFileBytes(dir_.Join("marked.txt"), kMark + "m");

  // Windows cannot start a program that deep, nor can Wine's own calls; wine itself can.
  const std::string wine =
      "wine " + ShellWord(UnixPath(dir_.path()) + "/" + program.substr(dir_.path().size() + 1));
  std::string unix_program = wine;
  for (char& c : unix_program) c = c == '\\' ? '/' : c;

  // A run: the defaults (Delete off), as the program's own file says too.
  const std::string image_part = dir_.path().substr(dir_.path().rfind('\\'));
  ProgramRun run = RunUnixProgram(unix_program + " " + ShellWord(dir_.Join("marked.txt")),
                                  image_part, dir_.path(), {});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked.txt")), kMark + "m");

  // Apply: nowhere to store the options, so the save message; the ancestor's file is unchanged.
  run = RunUnixProgram(unix_program, image_part, dir_.path(),
                       {{Click(IDC_REMOVE_BOM), Click(IDOK)}, {Click(IDOK)}});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{SaveMessage("_setting.ini")});
  EXPECT_EQ(ReadWideFile(Widen(ancestor + "\\_setting.ini")), other);
  EXPECT_EQ(ReadWideFile(Widen(folder + "\\_setting.ini")), own);
}

}  // namespace
