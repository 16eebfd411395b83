// The program run of program_run.h on POSIX: with neither a display nor a terminal, the
// program tells of each window on standard error (platform/posix/no_display.cpp), and the
// windows are read back from there.

#include <gtest/gtest.h>

#include "tests/support/marks_and_messages.h"
#include "tests/support/printed_run.h"
#include "tests/support/program_run.h"
#include "tests/support/program_spawn.h"
#include "tests/support/settings_text.h"

namespace {

constexpr char kFileLinePrefix[] = "File Information: ";
constexpr char kQuestionPrefix[] = "): no dialog can be shown to ask \"";
constexpr char kQuestionSuffix[] = "\", so it is left as it is";
constexpr char kOptionsLinePart[] = ": no dialog can be shown";

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file dialog's line: "File Information: PATH (MARK)", with the question's words after it
// when the dialog would have asked; false when the line is not of that form.
bool ReadFileLine(const std::string& line, ShownWindow* window) {
  if (!StartsWith(line, kFileLinePrefix)) return false;
  std::string head = line;
  window->asks = false;
  const std::size_t question = line.rfind(kQuestionPrefix);
  if (question != std::string::npos && EndsWith(line, kQuestionSuffix)) {
    head = line.substr(0, question + 1);
    window->asks = true;
  }
  const std::size_t mark = head.rfind(" (");
  const std::size_t prefix = sizeof kFileLinePrefix - 1;
  if (!EndsWith(head, ")") || mark == std::string::npos || mark < prefix) return false;
  window->kind = ShownWindow::Kind::kFileInformation;
  window->caption = line.substr(0, prefix - 2);
  window->text = head.substr(prefix, mark - prefix);
  window->mark = head.substr(mark + 2, head.size() - mark - 3);
  return true;
}

// The windows told of on standard error, in order; what belongs to none is added to stray.
std::vector<ShownWindow> ReadWindows(const std::string& err, std::string* stray) {
  std::vector<ShownWindow> windows;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = err.substr(at, end + 1 - at - 1);
    // A message box: its caption, then its text of two lines, the second naming the path.
    if (line == kErrorCaption) {
      const std::size_t first = err.find('\n', end + 1);
      const std::size_t second = first == std::string::npos ? first : err.find('\n', first + 1);
      if (second != std::string::npos && StartsWith(err.substr(first + 1), kPathLabel)) {
        windows.push_back(
            {ShownWindow::Kind::kMessage, line, err.substr(end + 1, second - end), "", false});
        at = second + 1;
        continue;
      }
    }
    ShownWindow window = {ShownWindow::Kind::kMessage, "", "", "", false};
    const std::size_t options = line.find(kOptionsLinePart);
    if (ReadFileLine(line, &window)) {
      windows.push_back(window);
    } else if (options != std::string::npos && StartsWith(line, "Velmora ")) {
      windows.push_back({ShownWindow::Kind::kOptions, line.substr(0, options),
                         line.substr(options + 2), "", false});
    } else {
      *stray += line + "\n";
    }
    at = end + 1;
  }
  *stray += err.substr(at);
  return windows;
}

// Nothing is shown, so nothing can be answered: each window ends as a read message, a file
// left as it is and options left as stored end. A reply that would have ended it otherwise
// asks for what this run cannot give.
void CheckReplies(const std::vector<ShownWindow>& windows,
                  const std::vector<std::vector<Reply>>& replies) {
  for (std::size_t i = 0; i < windows.size() && i < replies.size(); ++i) {
    if (windows[i].kind == ShownWindow::Kind::kMessage) continue;
    for (const Reply reply : replies[i]) {
      const bool acts = reply == Reply::kAbort ||
                        ((reply == Reply::kOk || reply == Reply::kEnter) &&
                         (windows[i].asks || windows[i].kind == ShownWindow::Kind::kOptions));
      if (acts) ADD_FAILURE() << "window " << i << " cannot be answered without a display";
    }
  }
}

}  // namespace

PlacedProgram::PlacedProgram(const std::string& executable)
    : program_(PlaceProgram(dir_, executable)) {}

void PlacedProgram::StoreSettings(const std::string& relative, const std::string& delete_value,
                                  const std::string& show_value,
                                  const std::string& enum_value) const {
  WriteFileBytes(Join(relative), SettingsText(delete_value, show_value, enum_value));
}

ProgramOutcome PlacedProgram::Run(const ProgramStart& start, std::chrono::seconds limit) const {
  const std::string folder = start.folder.empty() ? Join("elsewhere") : start.folder;
  const PrintedRun printed =
      RunPrinted(program_, start.arguments, folder, start.environment, limit);
  ProgramOutcome outcome = {printed.finished, printed.exit_code, {}, printed.out};
  outcome.windows = ReadWindows(printed.err, &outcome.stray_output);
  CheckReplies(outcome.windows, start.replies);
  return outcome;
}
