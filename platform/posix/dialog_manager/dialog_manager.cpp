// The dialog manager: one modal dialog at a time, built from a template record, with its
// procedure driven by the backend in use.

#include "dialog_manager.h"

namespace {

const DialogBackend* g_backend = nullptr;

DialogControlState* ControlOf(HWND window) {
  if (window == nullptr || window->control_index < 0) return nullptr;
  return &window->dialog->controls[static_cast<std::size_t>(window->control_index)];
}

void Changed(DialogWindow* dialog, DialogControlState* control) {
  const DialogBackend& backend = ActiveDialogBackend();
  if (backend.control_changed != nullptr && dialog->backend_data != nullptr) {
    backend.control_changed(dialog, control);
  }
}

}  // namespace

const DialogBackend& ActiveDialogBackend() {
  return g_backend != nullptr ? *g_backend : NoDisplayBackend();
}

void SetDialogBackend(const DialogBackend* backend) { g_backend = backend; }

DialogControlState* FindDialogControl(DialogWindow* dialog, int id) {
  for (DialogControlState& control : dialog->controls) {
    if (control.control->id == id) return &control;
  }
  return nullptr;
}

INT_PTR SendDialogInit(DialogWindow* dialog) {
  HWND focus = nullptr;
  for (DialogControlState& control : dialog->controls) {
    if ((control.control->style & kStyleTabStop) != 0) {
      focus = &control.handle;
      break;
    }
  }
  return dialog->procedure(&dialog->handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus),
                           dialog->init_param);
}

void SendDialogCommand(DialogWindow* dialog, int id) {
  DialogControlState* control = FindDialogControl(dialog, id);
  const LPARAM from = control != nullptr ? reinterpret_cast<LPARAM>(&control->handle) : 0;
  dialog->procedure(&dialog->handle, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), from);
}

void ToggleDialogCheck(DialogWindow* dialog, int id) {
  DialogControlState* control = FindDialogControl(dialog, id);
  if (control == nullptr) return;
  if ((control->control->style & kButtonTypeMask) == kButtonAutoCheck) {
    control->check = control->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  }
  SendDialogCommand(dialog, id);
}

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR template_name, HWND, DLGPROC procedure,
                        LPARAM init_param) {
  const UINT_PTR number = reinterpret_cast<UINT_PTR>(template_name);
  const DialogTemplate* dialog_template =
      number <= 0xFFFF ? FindDialogTemplate(static_cast<int>(number)) : nullptr;
  if (dialog_template == nullptr || procedure == nullptr) return -1;

  DialogWindow dialog;
  dialog.dialog_template = dialog_template;
  dialog.procedure = procedure;
  dialog.init_param = init_param;
  dialog.handle = {&dialog, -1};
  dialog.ended = false;
  dialog.result = 0;
  dialog.backend_data = nullptr;
  dialog.controls.resize(static_cast<std::size_t>(dialog_template->control_count));
  for (int i = 0; i < dialog_template->control_count; ++i) {
    DialogControlState& control = dialog.controls[static_cast<std::size_t>(i)];
    control.control = &dialog_template->controls[i];
    control.handle = {&dialog, i};
    control.text = control.control->text;
    control.check = BST_UNCHECKED;
  }
  return ActiveDialogBackend().run_dialog(&dialog);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  if (dialog == nullptr) return FALSE;
  dialog->dialog->ended = true;
  dialog->dialog->result = result;
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int control_id) {
  if (dialog == nullptr) return nullptr;
  DialogControlState* control = FindDialogControl(dialog->dialog, control_id);
  return control != nullptr ? &control->handle : nullptr;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM) {
  DialogControlState* control = ControlOf(window);
  if (control == nullptr) return 0;
  switch (message) {
    case BM_SETCHECK:
      control->check = wparam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
      Changed(window->dialog, control);
      return 0;
    case BM_GETCHECK:
      return control->check;
    default:
      return 0;
  }
}

BOOL SetDlgItemTextA(HWND dialog, int control_id, LPCSTR text) {
  if (dialog == nullptr) return FALSE;
  DialogControlState* control = FindDialogControl(dialog->dialog, control_id);
  if (control == nullptr) return FALSE;
  control->text = text != nullptr ? text : "";
  Changed(dialog->dialog, control);
  return TRUE;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  ActiveDialogBackend().message_box(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                    type);
  return IDOK;
}

ControlKind KindOfControl(const DialogControlTemplate& control) {
  if (control.control_class == kEditClass) return ControlKind::kEdit;
  if (control.control_class != kButtonClass) return ControlKind::kLabel;
  const std::uint32_t type = control.style & kButtonTypeMask;
  return type == kButtonCheck || type == kButtonAutoCheck ? ControlKind::kCheckBox
                                                          : ControlKind::kPushButton;
}

bool IsDefaultButton(const DialogControlTemplate& control) {
  return control.control_class == kButtonClass &&
         (control.style & kButtonTypeMask) == kButtonDefault;
}

int EnterCommand(const DialogWindow& dialog, int focused) {
  int default_id = IDOK;
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const DialogControlTemplate& control = *dialog.controls[i].control;
    if (KindOfControl(control) != ControlKind::kPushButton) continue;
    if (static_cast<int>(i) == focused) return control.id;
    if (IsDefaultButton(control)) default_id = control.id;
  }
  return default_id;
}

MnemonicText ReadMnemonic(const std::string& text) {
  MnemonicText read = {std::string(), std::string::npos};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && read.letter_at == std::string::npos) read.letter_at = read.shown.size();
    }
    read.shown += text[i];
  }
  return read;
}
