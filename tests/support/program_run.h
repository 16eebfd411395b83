#pragma once
// The real executable run as a user runs it, the same to the tests of both builds: a copy placed
// in a temporary folder of its own with its settings file beside it, started from another
// folder with arguments, environment entries and replies for the windows it shows; what it
// showed and how it ended come back.
//
// On POSIX (program_run_posix.cpp) the run has neither a display nor a terminal: each window
// is what the program prints on standard error in its place, and takes no reply. Under Wine
// (program_run_wine.cpp) its windows are real, read and answered through the window manager.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

/// A reply to a shown window, as a user's click or key gives it.
enum class Reply { kOk, kSkip, kAbort, kEnter, kEscape, kCloseBox };

/// A window the run showed, or on POSIX the lines it printed in place of one.
struct ShownWindow {
  enum class Kind { kMessage, kFileInformation, kOptions } kind;
  std::string caption;
  /// kMessage: the box's text; kFileInformation: the file's path; kOptions: on POSIX what the
  /// line says of where the options are kept, under Wine empty.
  std::string text;
  std::string mark;  // kFileInformation: the mark's name
  bool asks;         // kFileInformation: the removal question's form, with Skip
};

struct ProgramStart {
  std::vector<std::string> arguments;
  std::string folder;                       // the start folder, a full path
  std::vector<std::string> environment;     // NAME=value, beyond what every run gets
  std::vector<std::vector<Reply>> replies;  // for each window in turn; beyond them, the close box
};

struct ProgramOutcome {
  bool finished;                     // ended by itself within the limit
  int exit_code;                     // -1 when it did not
  std::vector<ShownWindow> windows;  // in the order shown
  /// Whatever else it printed: on POSIX standard output and what on standard error belongs to
  /// no window; under Wine always empty.
  std::string stray_output;
};

/// A temporary folder for one test with a copy of the executable in tools/ and an empty
/// elsewhere/ to start it from; removed with everything in it when the test ends.
class PlacedProgram {
 public:
  explicit PlacedProgram(const std::string& executable);
  PlacedProgram(const PlacedProgram&) = delete;
  PlacedProgram& operator=(const PlacedProgram&) = delete;

  /// The temporary folder's full path.
  const std::string& path() const { return dir_.path(); }
  /// The path of relative (written with "/") in the temporary folder, in the system's form.
  std::string Join(const std::string& relative) const { return dir_.Join(relative); }
  /// The executable's copy.
  const std::string& program() const { return program_; }
  /// Writes the settings text (tests/support/settings_text.h) with the values given to the
  /// file at relative, in the line ends of the build's own settings files.
  void StoreSettings(const std::string& relative, const std::string& delete_value,
                     const std::string& show_value, const std::string& enum_value) const;
  /// Runs the copy; a run that outlasts the limit is ended and reported unfinished.
  ProgramOutcome Run(const ProgramStart& start,
                     std::chrono::seconds limit = std::chrono::seconds(60)) const;

 private:
  ScopedTempDir dir_;
  std::string program_;
};

/// The texts of the message windows, in order; other windows are passed over.
std::vector<std::string> MessageTexts(const ProgramOutcome& outcome);
