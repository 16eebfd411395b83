#pragma once
// A dialog backend for tests: each dialog is answered from a script, through the real dialog
// procedure, and what the procedure set is recorded. Message boxes are recorded too.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/dialog_manager/dialog_manager.h"

struct DialogAction {
  enum Kind { kPress, kToggle, kRun } kind;
  int id;
  std::function<void()> run;  // kRun: something else happens while the dialog is open
};
inline DialogAction Press(int id) { return {DialogAction::kPress, id, {}}; }
inline DialogAction Toggle(int id) { return {DialogAction::kToggle, id, {}}; }
inline DialogAction Meanwhile(std::function<void()> run) {
  return {DialogAction::kRun, 0, std::move(run)};
}

/// What one dialog showed and how it ended.
struct ShownDialog {
  int template_id;
  INT_PTR init_answer;
  std::map<int, std::string> texts;  // control texts after WM_INITDIALOG, by identifier
  std::map<int, int> checks;         // check states after WM_INITDIALOG
  std::map<int, int> final_checks;   // check states when it ended
  INT_PTR result;
};

struct ShownMessage {
  std::string caption;
  std::string text;
  UINT type;
};

/// Installs itself as the dialog backend for its lifetime.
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
  /// The next dialog cannot be shown (DialogBoxParamA answers -1).
  void FailNext();

  const std::vector<ShownDialog>& dialogs() const { return dialogs_; }
  const std::vector<ShownMessage>& messages() const { return messages_; }
  /// The message texts, in order.
  std::vector<std::string> MessageTexts() const;

 private:
  static INT_PTR Run(DialogWindow* dialog);
  static void Message(const char* text, const char* caption, UINT type);

  struct Script {
    bool fail;
    std::vector<DialogAction> actions;
  };
  std::deque<Script> queued_;
  bool has_default_ = false;
  std::vector<DialogAction> default_;
  std::vector<ShownDialog> dialogs_;
  std::vector<ShownMessage> messages_;
  const DialogBackend* previous_;
};
