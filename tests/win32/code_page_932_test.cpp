// The walk and the command line in code page 932 (run with LANG=ja_JP.UTF-8, see
// CMakeLists.txt), where "¥" has no exact form and the code page's closest match for it is the
// byte of "\", while two-byte characters whose second byte is that same byte are names like any.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/core_run_test.h"
#include "tests/win32/win32_test_support.h"

namespace {

std::string Narrow(const std::wstring& wide) {
  char narrow[4 * MAX_PATH] = "";
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

class CodePage932OnWindows : public CoreRunTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "runs with LANG=ja_JP.UTF-8 and LOCPATH holding that locale";
  }
};

TEST_F(CodePage932OnWindows, YenSignIsNoSeparatorAndTwoByteNamesAreNames) {
  const std::wstring tree = Widen(dir_.Join("top\\tree"));
  WriteFileBytes(dir_.Join("victim.txt"), kMark + "v");
  // "表" and "ソ" end in the byte of "\"; the folder "表" is walked.
  const std::wstring names[] = {L"\u8868.txt", L"\u30BD.txt", L"\u8868\\\u65E5.txt"};
  CreateDirectoryA(dir_.Join("top").c_str(), nullptr);
  CreateDirectoryA(dir_.Join("top\\tree").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + tree + L"\\\u8868").c_str(), nullptr));
  for (const std::wstring& name : names)
    ASSERT_TRUE(WriteWideFile(tree + L"\\" + name, kMark + "j"));
  const std::wstring planted = L"..\u00A5..\u00A5victim.txt";
  ASSERT_TRUE(WriteWideFile(tree + L"\\" + planted, kMark + "planted"));

  EXPECT_EQ(Run(kDelete | kEnumFiles, Narrow(tree)), 0);
  EXPECT_EQ(script_.MessageTexts(),
            std::vector<std::string>{AttributeMessage(Narrow(tree + L"\\" + planted))});
  EXPECT_EQ(ReadFileBytes(dir_.Join("victim.txt")), kMark + "v");
  EXPECT_EQ(ReadWideFile(tree + L"\\" + planted), kMark + "planted");
  for (const std::wstring& name : names) EXPECT_EQ(ReadWideFile(tree + L"\\" + name), "j");
}

TEST_F(CodePage932OnWindows, CommandLineEntryWithAYenSignNamesNothing) {
  const std::string program = dir_.Join("tools\\velmora.exe");
  CreateDirectoryA(dir_.Join("tools").c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program.c_str(), FALSE));
  WriteFileBytes(dir_.Join("tools\\_setting.ini"), SettingsText("true", "false", "true", "\r\n"));
  const std::wstring d = Widen(dir_.Join("d"));
  WriteFileBytes(dir_.Join("d\\victim.txt"), kMark + "v");
  WriteFileBytes(dir_.Join("d\\sub\\x"), "x");
  ASSERT_TRUE(WriteWideFile(d + L"\\\u8868.txt", kMark + "j"));

  const std::vector<std::wstring> arguments = {L"d\\sub\u00A5..\u00A5victim.txt", L"d\\\u8868.txt"};
  const ProgramRun run = RunProgramWide(Widen(program), arguments, Widen(dir_.path()), {});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows),
            std::vector<std::string>{AttributeMessage(Narrow(arguments[0]))});
  EXPECT_EQ(ReadFileBytes(dir_.Join("d\\victim.txt")), kMark + "v");
  EXPECT_EQ(ReadWideFile(d + L"\\\u8868.txt"), "j");
}

}  // namespace
