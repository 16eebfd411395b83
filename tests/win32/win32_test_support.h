#pragma once
// What the Windows tests share: files laid out with holes, and the dialogs and message boxes
// of a running program, read and answered through the system's own window calls as a user's
// clicks and keys would reach them. The temporary folder, the files' bytes, the mark, the error
// texts and the settings text are the ones every suite shares (tests/support/).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "platform/platform.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/settings_text.h"
#include "tests/win32/wine_host.h"

constexpr int kMessageTextId = 0xFFFF;  // the static text of a message box

/// A file's bytes as a test lays them out: a head, then a run of zero bytes, then a tail. The
/// run is written as a hole (the file is extended over it with SetEndOfFile, which writes
/// nothing there), so that a file of hundreds of MiB is made at once; it is compared in steps.
struct FileLayout {
  std::string head;
  ULONGLONG zeros = 0;
  std::string tail;
};
/// The layout of exactly these bytes, without a hole.
inline FileLayout AsLayout(const std::string& bytes) { return {bytes, 0, std::string()}; }
/// Writes the file as laid out, creating folders on the way; fails the test on error.
void WriteFileLayout(const std::string& path, const FileLayout& layout);
/// Empty when the file holds exactly the bytes laid out; otherwise what differs: the size, or
/// the offset of the first byte that does.
std::string LayoutDifference(const std::string& path, const FileLayout& layout);

/// One control of a dialog as it was seen.
struct ControlState {
  int id;
  std::string class_name;
  std::string text;
  DWORD style;
  LRESULT check;  // BM_GETCHECK for buttons, else 0
};

/// A dialog or message box as it was seen: read once it was shown, before it was answered.
struct WindowState {
  std::string caption;
  DWORD style;
  DWORD ex_style;
  std::vector<ControlState> controls;  // in the order the system keeps them (template order)

  /// The control with that identifier, or null.
  const ControlState* Find(int id) const;
  /// The text of the control with that identifier; empty when there is none.
  std::string Text(int id) const;
};

/// The state of a top-level window and its children.
WindowState ReadWindow(HWND window);
/// Whether the window is of the system's class of dialogs and message boxes.
bool IsDialogWindow(HWND window);

/// The texts of the error boxes among the windows, in order; other windows are passed over.
std::vector<std::string> MessageTexts(const std::vector<WindowState>& windows);

/// One thing done to a shown window: the actions of the dialog scripts of both builds
/// (tests/support/scripted_dialogs.h), and a click on a control or a key.
typedef DialogAction WindowAction;
inline WindowAction Click(int id) { return {WindowAction::kClick, id, {}}; }
inline WindowAction Key(int virtual_key) { return {WindowAction::kKey, virtual_key, {}}; }

/// Does the actions to the window, in order. Each reaches the window's own thread as a posted
/// message, the way input does: a click (and Press and Toggle on a button) is BM_CLICK on the
/// control, Press on anything else the command WM_COMMAND, a key (and Escape) goes to the
/// window with the keyboard focus, the close box is the system command SC_CLOSE.
void Perform(HWND window, const std::vector<WindowAction>& actions);

/// A window beyond the scripted answers is recorded and closed with its close box.
typedef std::vector<std::vector<WindowAction>> WindowAnswers;

/// How a program run went.
struct ProgramRun {
  bool finished;  // ended within the time limit
  DWORD exit_code;
  std::vector<WindowState> windows;  // every dialog and box it showed, in order
};

/// Starts the program with the arguments (each quoted for the system's split rules) from the
/// start folder, in this process's environment with each NAME=value of environment in place,
/// answers each window it shows with the next answer, and waits for its end. A run that
/// outlasts the limit is ended and reported unfinished.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& start, WindowAnswers answers, DWORD limit_ms = 60000,
                      const std::vector<std::string>& environment = {});

/// How a run ended by force went.
struct KilledRun {
  bool answered;         // its first window was shown and answered
  bool ended_by_itself;  // it ended before the kill was due, and was not killed
  double answered_ms;    // from the answer to the end, by itself or by the kill
};

/// Starts the program from the start folder without arguments, answers its first window with
/// the actions, then asks kill_now again and again, with the milliseconds since the actions
/// were posted, and ends the process with TerminateProcess as soon as it answers true, whatever
/// the program is doing then, unless it has ended by itself before. A program that shows no
/// window within the limit, or runs past it, is ended.
KilledRun RunProgramAndKill(const std::string& program, const std::string& start,
                            const std::vector<WindowAction>& actions,
                            const std::function<bool(double)>& kill_now, DWORD limit_ms = 60000);

/// RunProgram with wide texts, for arguments and paths that the code page cannot spell.
ProgramRun RunProgramWide(const std::wstring& program, const std::vector<std::wstring>& arguments,
                          const std::wstring& start, WindowAnswers answers, DWORD limit_ms = 60000,
                          const std::vector<std::wstring>& environment = {});

/// The command line that the system's split gives back as exactly these arguments.
std::string QuoteArguments(const std::vector<std::string>& arguments);

/// The text of the code page in UTF-16.
std::wstring Widen(const std::string& text);
/// Writes or reads a file by a wide name with the \\?\ prefix, which no path limit, no code page
/// and no device name stands in the way of. Reading answers "(missing)" when it cannot open.
bool WriteWideFile(const std::wstring& path, const std::string& bytes);
std::string ReadWideFile(const std::wstring& path);

/// RunProgram for a command of the Unix side (such as wine with a program Windows cannot start,
/// deeper than the path limit): each window of a process whose executable's path holds
/// image_part is answered in turn. folder (a Windows path) keeps the run's process id and exit
/// code.
ProgramRun RunUnixProgram(const std::string& command, const std::string& image_part,
                          const std::string& folder, WindowAnswers answers, DWORD limit_ms = 60000);
