// The program run of program_run.h under Wine: the real windows, read and answered through the
// window manager by the Windows tests' own program run (tests/win32/win32_test_support.h).

#include "resources/resource.h"
#include "tests/support/program_run.h"
#include "tests/win32/win32_test_support.h"

namespace {

WindowAction ActionOf(Reply reply) {
  switch (reply) {
    case Reply::kOk:
      return Click(IDOK);
    case Reply::kSkip:
      return Click(IDC_SKIP);
    case Reply::kAbort:
      return Click(IDC_ABORT);
    case Reply::kEnter:
      return Key(VK_RETURN);
    case Reply::kEscape:
      return Key(VK_ESCAPE);
    case Reply::kCloseBox:
      break;
  }
  return CloseBox();
}

// The window as the tests of both builds see it: the file dialogs by their path, the options
// dialog by its boxes, anything else as a message box.
ShownWindow Shown(const WindowState& window) {
  if (window.Find(IDC_FILE_PATH) != nullptr) {
    return {ShownWindow::Kind::kFileInformation, window.caption, window.Text(IDC_FILE_PATH),
            window.Text(IDC_BOM_TYPE), window.Find(IDC_SKIP) != nullptr};
  }
  if (window.Find(IDC_REMOVE_BOM) != nullptr) {
    return {ShownWindow::Kind::kOptions, window.caption, "", "", false};
  }
  return {ShownWindow::Kind::kMessage, window.caption, window.Text(kMessageTextId), "", false};
}

}  // namespace

PlacedProgram::PlacedProgram(const std::string& executable)
    : program_(dir_.Join("tools/velmora.exe")) {
  CreateDirectoryA(Join("tools").c_str(), nullptr);
  CreateDirectoryA(Join("elsewhere").c_str(), nullptr);
  EXPECT_TRUE(CopyFileA(executable.c_str(), program_.c_str(), FALSE)) << executable;
}

void PlacedProgram::StoreSettings(const std::string& relative, const std::string& delete_value,
                                  const std::string& show_value,
                                  const std::string& enum_value) const {
  WriteFileBytes(Join(relative), SettingsText(delete_value, show_value, enum_value, "\r\n"));
}

ProgramOutcome PlacedProgram::Run(const ProgramStart& start, std::chrono::seconds limit) const {
  WindowAnswers answers;
  for (const std::vector<Reply>& replies : start.replies) {
    answers.emplace_back();
    for (const Reply reply : replies) answers.back().push_back(ActionOf(reply));
  }
  const ProgramRun run =
      RunProgram(program_, start.arguments, start.folder.empty() ? Join("elsewhere") : start.folder,
                 answers, static_cast<DWORD>(limit.count() * 1000), start.environment);
  ProgramOutcome outcome = {
      run.finished, run.finished ? static_cast<int>(run.exit_code) : -1, {}, ""};
  for (const WindowState& window : run.windows) outcome.windows.push_back(Shown(window));
  return outcome;
}
