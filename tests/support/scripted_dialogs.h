#pragma once
// The dialogs and message boxes of the core run in this process, answered from a script and
// recorded, the same for the tests of both builds. On POSIX (scripted_dialogs.cpp) the script
// is the layer's dialog backend: each dialog is answered through the real dialog procedure.
// On Windows (scripted_dialogs_win32.cpp) the system's own dialogs are shown, each read once
// the system activates it and answered through the window manager as a user's clicks and keys
// reach it; message boxes are dismissed with their OK button.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
struct DialogBackend;
struct DialogWindow;
#endif

/// One thing done to a shown dialog.
struct DialogAction {
  enum Kind {
    kPress,
    kToggle,
    kEscape,
    kCloseBox,
    kRun,
    kClick,  // Windows: BM_CLICK on a control that must be there
    kKey,    // Windows: a virtual key to the control with the focus
  } kind;
  int value;                  // control identifier, or virtual key
  std::function<void()> run;  // kRun: something else happens while the dialog is open
};
/// The command of the control: on Windows a click (BM_CLICK) where it is a button, else the
/// command a control of that identifier would send.
inline DialogAction Press(int id) { return {DialogAction::kPress, id, {}}; }
/// A click on a check box, which turns its check.
inline DialogAction Toggle(int id) { return {DialogAction::kToggle, id, {}}; }
/// The Esc key (on POSIX the command IDCANCEL, which every dialog backend gives Esc).
inline DialogAction Escape() { return {DialogAction::kEscape, 0, {}}; }
/// The caption's close box (on POSIX the command IDCANCEL, which every backend gives it).
inline DialogAction CloseBox() { return {DialogAction::kCloseBox, 0, {}}; }
inline DialogAction Meanwhile(std::function<void()> run) {
  return {DialogAction::kRun, 0, std::move(run)};
}

/// What one dialog showed and how it ended.
struct ShownDialog {
  int template_id;  // on Windows known by its controls: Skip for 103, a check box for 101
  std::string caption;
  std::map<int, std::string> texts;  // control texts once it is shown, by identifier
  std::map<int, int> checks;         // check states once it is shown
  INT_PTR init_answer;               // what the procedure answered to WM_INITDIALOG
#ifndef _WIN32
  // Only the scripted backend sees the dialog's end.
  std::map<int, int> final_checks;  // check states when it ended
  INT_PTR result;
#endif
};

struct ShownMessage {
  std::string caption;
  std::string text;
#ifdef _WIN32
  std::string ok_button;  // the text of its OK button
#else
  UINT type;  // the box's flags, which the system's box does not show
#endif
};

/// Answers the dialogs and records the dialogs and boxes shown, for its lifetime.
class DialogScript {
 public:
  DialogScript();
  ~DialogScript();
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  /// The answers of the next dialog, in order.
  void Answer(std::vector<DialogAction> actions);
  /// The answers of every dialog once the queued ones are used up.
  void AnswerEvery(std::vector<DialogAction> actions);
#ifndef _WIN32
  /// The next dialog cannot be shown (DialogBoxParamA answers -1).
  void FailNext();
#endif

  const std::vector<ShownDialog>& dialogs() const { return dialogs_; }
  const std::vector<ShownMessage>& messages() const { return messages_; }
  /// The message texts, in order.
  std::vector<std::string> MessageTexts() const;

 private:
  struct Script {
    bool fail;
    std::vector<DialogAction> actions;
  };
  /// The script of the next dialog, queued or the default; false when there is none.
  bool NextScript(Script* script);

#ifdef _WIN32
  static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK AnswerHook(int code, WPARAM wparam, LPARAM lparam);
  HHOOK hook_;
  HHOOK answer_hook_;  // hears what the dialog procedures answer
  std::vector<HWND> seen_;
  std::map<HWND, INT_PTR> init_answers_;
#else
  static INT_PTR Run(DialogWindow* dialog);
  static void Message(const char* text, const char* caption, UINT type);
  const DialogBackend* previous_;
#endif
  std::deque<Script> queued_;
  bool has_default_ = false;
  std::vector<DialogAction> default_;
  std::vector<ShownDialog> dialogs_;
  std::vector<ShownMessage> messages_;
};
