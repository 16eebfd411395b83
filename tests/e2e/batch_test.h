#pragma once
// The fixture of the batch tests, the same on both builds: the program's own copy in a folder
// of its own with its settings file beside it, started with paths from some other folder.
// batch_test.cpp holds the cases of both builds; each build's own are in batch_posix_test.cpp
// and tests/win32/batch_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/marks_and_messages.h"
#include "tests/support/program_run.h"

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : dir_(VELMORA_EXECUTABLE), program_(dir_.program()) {}

  void Store(const std::string& delete_value, const std::string& show_value,
             const std::string& enum_value) {
    dir_.StoreSettings("tools/_setting.ini", delete_value, show_value, enum_value);
  }

  // Every run ends by itself with 0 and tells nothing but what its windows say; it starts in
  // elsewhere/ unless a start folder is given.
  ProgramOutcome Run(const std::vector<std::string>& arguments,
                     const std::vector<std::vector<Reply>>& replies = {},
                     const std::string& start = "") {
    const ProgramOutcome outcome = dir_.Run({arguments, start, {}, replies});
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stray_output, "");
    return outcome;
  }

  // The texts of the run's windows, each of which was an error box.
  static std::vector<std::string> ErrorTexts(const ProgramOutcome& outcome) {
    for (const ShownWindow& window : outcome.windows) {
      EXPECT_EQ(window.kind, ShownWindow::Kind::kMessage) << window.text;
      EXPECT_EQ(window.caption, kErrorCaption);
    }
    return MessageTexts(outcome);
  }

  PlacedProgram dir_;
  std::string program_;
};
