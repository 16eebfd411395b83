#pragma once
// The program run on a pseudo-terminal of its own, which is its controlling terminal, with no
// display in its environment and its standard output and error going to files; what it draws
// is read into a VirtualScreen.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/terminal_screen.h"

/// How long the program may take to show what a step waits for.
constexpr std::chrono::seconds kTerminalWaitLimit(5);

struct TerminalRunSettings {
  unsigned short rows = 40;
  unsigned short columns = 160;
  /// The locale entries of the environment, beside PATH and TERM=xterm.
  std::vector<std::string> locale = {"LANG=C.UTF-8"};
  /// Started with the hang-up signal ignored, as under nohup.
  bool ignore_hangup = false;
  /// Keys on the terminal before the program starts, as when they were typed while an earlier
  /// command was still running.
  std::string typed_ahead;
};

/// Whether two sets of terminal modes are the same in every field a program can change.
bool SameModes(const termios& a, const termios& b);

class TerminalRun {
 public:
  /// Starts the program in the folder start; its standard output and error go to files in
  /// output_folder. A failure to start is a test failure.
  TerminalRun(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& start, const std::string& output_folder,
              const TerminalRunSettings& settings);
  /// Kills the program if it is still running.
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// Reads the terminal until every text is on screen, for kTerminalWaitLimit at most.
  testing::AssertionResult WaitFor(const std::vector<std::string>& texts);
  /// Reads the terminal until ready() holds, for kTerminalWaitLimit at most; the failure shows
  /// the screen.
  testing::AssertionResult WaitUntil(const std::function<bool()>& ready, const char* what);

  /// Reads what the program draws until the deadline or until nothing more is there; false
  /// when nothing came.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  void Send(const std::string& keys);
  /// Resizes the terminal, which signals the program, and the screen model with it.
  void Resize(unsigned short rows, unsigned short columns);
  /// Hangs up: the program's terminal is gone.
  void CloseTerminal();

  /// Waits for the program to end, reading what it still draws; its wait status, or -1 when
  /// it does not end in time.
  int WaitForEnd();

  /// The terminal's modes now, as the program sees them.
  termios Modes() const;
  const termios& modes_before() const { return modes_before_; }
  const VirtualScreen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  std::string Output() const;
  std::string Errors() const;

 private:
  VirtualScreen screen_;
  std::string out_path_;
  std::string err_path_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios modes_before_ = {};
};
