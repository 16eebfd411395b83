#pragma once
// The dialog manager behind DialogBoxParamA on POSIX. It keeps the state of one dialog built
// from a template record (each control's text and check state), delivers WM_INITDIALOG and
// WM_COMMAND to the real dialog procedure, and leaves the showing to a backend: a toolkit, the
// terminal, a test script, or none.

#include <string>
#include <vector>

#include "platform_api.h"
#include "resources/dialog_templates.h"

struct DialogWindow;

struct PlatformWindow {
  DialogWindow* dialog;
  int control_index;  // -1 for the dialog itself
};

struct DialogControlState {
  const DialogControlTemplate* control;
  PlatformWindow handle;
  std::string text;
  int check;  // BST_CHECKED or BST_UNCHECKED
};

struct DialogWindow {
  const DialogTemplate* dialog_template;
  DLGPROC procedure;
  LPARAM init_param;
  PlatformWindow handle;
  std::vector<DialogControlState> controls;
  bool ended;
  INT_PTR result;
  void* backend_data;  // the backend's own state for the shown window
};

/// How dialogs and message boxes reach the user. Functions may be null where a backend has
/// nothing to do.
struct DialogBackend {
  /// Shows the dialog and runs it modally: sends WM_INITDIALOG (SendDialogInit), then turns the
  /// user's answers into SendDialogCommand / ToggleDialogCheck until the dialog has ended.
  /// Answers the dialog's result, or -1 when the dialog cannot be shown.
  INT_PTR (*run_dialog)(DialogWindow* dialog);
  /// A control's text or check state changed while the dialog is shown.
  void (*control_changed)(DialogWindow* dialog, DialogControlState* control);
  /// Shows a modal box with the text, the caption and one OK button.
  void (*message_box)(const char* text, const char* caption, UINT type);
};

/// The backend in use; until one is chosen, the one that shows nothing.
const DialogBackend& ActiveDialogBackend();
void SetDialogBackend(const DialogBackend* backend);
/// Shows nothing: dialogs answer -1; message boxes go to standard error.
const DialogBackend& NoDisplayBackend();

/// Sends WM_INITDIALOG; answers the procedure's answer (TRUE: the focus goes to the first tab
/// stop).
INT_PTR SendDialogInit(DialogWindow* dialog);
/// Sends WM_COMMAND with the identifier (BN_CLICKED in the high word).
void SendDialogCommand(DialogWindow* dialog, int id);
/// A click on an automatic check box: its state flips, then the procedure hears of it.
void ToggleDialogCheck(DialogWindow* dialog, int id);
/// The control with that identifier, or null.
DialogControlState* FindDialogControl(DialogWindow* dialog, int id);

/// What a template item is to a backend: a button's type decides between a push button and a
/// check box (BS_CHECKBOX or BS_AUTOCHECKBOX), an edit is an edit, anything else a label.
enum class ControlKind { kPushButton, kCheckBox, kEdit, kLabel };
ControlKind KindOfControl(const DialogControlTemplate& control);
/// True for the button that Enter presses (BS_DEFPUSHBUTTON).
bool IsDefaultButton(const DialogControlTemplate& control);
/// The identifier that Enter sends: the focused push button's, else the default button's, else
/// IDOK. focused is an index into the dialog's controls, -1 for none.
int EnterCommand(const DialogWindow& dialog, int focused);

/// A template text as it is shown: "&x" makes x the control's shortcut and "&&" is a plain
/// "&"; a "&" at the very end stays as it is. Only the first "&x" names the shortcut.
struct MnemonicText {
  std::string shown;      // the text without its marks
  std::size_t letter_at;  // the shortcut's byte in shown, or std::string::npos for none
};
MnemonicText ReadMnemonic(const std::string& text);
