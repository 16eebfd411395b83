#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include "platform/posix/dialog_manager/dialog_manager.h"

namespace {

DialogScript* g_script = nullptr;

void Record(DialogWindow* dialog, std::map<int, std::string>* texts, std::map<int, int>* checks) {
  for (const DialogControlState& control : dialog->controls) {
    // Controls with the identifier -1 share it, so they would overwrite each other in the maps.
    if (control.control->id == -1) continue;
    if (texts != nullptr) (*texts)[control.control->id] = control.text;
    if (checks != nullptr) (*checks)[control.control->id] = control.check;
  }
}

}  // namespace

// The earlier backend is noted before this one is installed, so that the destructor can put it
// back.
DialogScript::DialogScript() : previous_(&ActiveDialogBackend()) {
  static const DialogBackend backend = {Run, nullptr, Message};
  g_script = this;
  SetDialogBackend(&backend);
}

DialogScript::~DialogScript() {
  SetDialogBackend(previous_);
  g_script = nullptr;
}

void DialogScript::FailNext() { queued_.push_back({true, {}}); }

INT_PTR DialogScript::Run(DialogWindow* dialog) {
  DialogScript* self = g_script;
  Script script;
  if (!self->NextScript(&script)) {
    ADD_FAILURE() << "dialog " << dialog->dialog_template->id << " shown without an answer";
    return -1;
  }
  if (script.fail) return -1;

  int backend_anchor = 0;
  dialog->backend_data = &backend_anchor;
  ShownDialog shown;
  shown.template_id = dialog->dialog_template->id;
  shown.caption = dialog->dialog_template->caption;
  shown.init_answer = SendDialogInit(dialog);
  Record(dialog, &shown.texts, &shown.checks);
  for (const DialogAction& action : script.actions) {
    if (dialog->ended) break;
    switch (action.kind) {
      case DialogAction::kPress:
        SendDialogCommand(dialog, action.value);
        break;
      case DialogAction::kToggle:
        ToggleDialogCheck(dialog, action.value);
        break;
      case DialogAction::kEscape:
      case DialogAction::kCloseBox:
        SendDialogCommand(dialog, IDCANCEL);
        break;
      case DialogAction::kRun:
        action.run();
        break;
      case DialogAction::kClick:
      case DialogAction::kKey:
        ADD_FAILURE() << "the scripted backend takes commands, not clicks or keys";
        break;
    }
  }
  Record(dialog, nullptr, &shown.final_checks);
  dialog->backend_data = nullptr;
  if (!dialog->ended) {
    ADD_FAILURE() << "dialog " << shown.template_id << " did not end after its answers";
    shown.result = -1;
  } else {
    shown.result = dialog->result;
  }
  self->dialogs_.push_back(shown);
  return shown.result;
}

void DialogScript::Message(const char* text, const char* caption, UINT type) {
  g_script->messages_.push_back({caption, text, type});
}
