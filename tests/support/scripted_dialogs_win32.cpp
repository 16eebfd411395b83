#include "tests/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "resources/resource.h"
#include "tests/win32/win32_test_support.h"

namespace {

DialogScript* g_script = nullptr;

// The template a shown dialog was made from, known by the controls only it has.
int TemplateOf(const WindowState& dialog) {
  if (dialog.Find(IDC_SKIP) != nullptr) return IDD_FILE_CONFIRM;
  if (dialog.Find(IDC_REMOVE_BOM) != nullptr) return IDD_OPTIONS;
  if (dialog.Find(IDC_FILE_PATH) != nullptr) return IDD_FILE_INFO;
  return 0;
}

ShownDialog Shown(const WindowState& dialog, INT_PTR init_answer) {
  ShownDialog shown;
  shown.template_id = TemplateOf(dialog);
  shown.init_answer = init_answer;
  shown.caption = dialog.caption;
  for (const ControlState& control : dialog.controls) {
    // The static labels all have the one identifier IDC_STATIC.
    if (static_cast<WORD>(control.id) == static_cast<WORD>(IDC_STATIC)) continue;
    shown.texts[control.id] = control.text;
    shown.checks[control.id] = static_cast<int>(control.check);
  }
  return shown;
}

}  // namespace

DialogScript::DialogScript()
    : hook_(SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId())),
      answer_hook_(
          SetWindowsHookExA(WH_CALLWNDPROCRET, AnswerHook, nullptr, GetCurrentThreadId())) {
  EXPECT_NE(hook_, nullptr);
  EXPECT_NE(answer_hook_, nullptr);
  g_script = this;
}

DialogScript::~DialogScript() {
  g_script = nullptr;
  if (answer_hook_ != nullptr) UnhookWindowsHookEx(answer_hook_);
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

// A dialog's window gives back what its procedure answered to WM_INITDIALOG, which is sent to
// it before it is shown (and activated, which Hook hears).
LRESULT CALLBACK DialogScript::AnswerHook(int code, WPARAM wparam, LPARAM lparam) {
  const CWPRETSTRUCT* sent = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && g_script != nullptr && sent->message == WM_INITDIALOG) {
    g_script->init_answers_[sent->hwnd] = sent->lResult;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK DialogScript::Hook(int code, WPARAM wparam, LPARAM lparam) {
  DialogScript* self = g_script;
  HWND window = reinterpret_cast<HWND>(wparam);
  // The hook also hears of other processes' windows when they take the activation from this
  // thread's: only this thread's own are answered, each once.
  if (code != HCBT_ACTIVATE || self == nullptr || !IsDialogWindow(window) ||
      GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId() ||
      std::find(self->seen_.begin(), self->seen_.end(), window) != self->seen_.end()) {
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  self->seen_.push_back(window);
  const WindowState state = ReadWindow(window);
  if (state.caption == kErrorCaption) {
    self->messages_.push_back({state.caption, state.Text(kMessageTextId), state.Text(IDOK)});
    Perform(window, {Click(IDOK)});
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  const auto answered = self->init_answers_.find(window);
  // -1: no WM_INITDIALOG was heard, which no procedure answers.
  self->dialogs_.push_back(
      Shown(state, answered != self->init_answers_.end() ? answered->second : -1));
  Script script;
  if (self->NextScript(&script)) {
    Perform(window, script.actions);
  } else {
    ADD_FAILURE() << "dialog \"" << state.caption << "\" shown without an answer";
    Perform(window, {CloseBox()});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
