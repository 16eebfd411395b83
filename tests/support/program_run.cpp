// What the program run of program_run.h is the same for on both builds; each build's own part
// is in program_run_posix.cpp and program_run_wine.cpp.

#include "tests/support/program_run.h"

std::vector<std::string> MessageTexts(const ProgramOutcome& outcome) {
  std::vector<std::string> texts;
  for (const ShownWindow& window : outcome.windows) {
    if (window.kind == ShownWindow::Kind::kMessage) texts.push_back(window.text);
  }
  return texts;
}
