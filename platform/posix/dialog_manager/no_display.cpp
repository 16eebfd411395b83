// The backend that shows nothing, for a run with neither a display nor a terminal: standard
// error is the only place left to tell the user anything. A dialog cannot be answered (it
// answers -1); what it would have shown is told in one line: the file and its mark, and that a
// file that would have been asked about is left as it is; for the options, where they are kept.

#include <cstdio>
#include <string>

#include "dialog_manager.h"
#include "profile.h"
#include "resources/resource.h"

namespace {

std::string TextOf(DialogWindow* dialog, int id) {
  const DialogControlState* control = FindDialogControl(dialog, id);
  return control != nullptr ? control->text : std::string();
}

// The question a dialog asks: its last label.
std::string QuestionOf(const DialogWindow& dialog) {
  std::string question;
  for (const DialogControlState& control : dialog.controls) {
    if (KindOfControl(*control.control) == ControlKind::kLabel) question = control.text;
  }
  return question;
}

INT_PTR NoDisplayRun(DialogWindow* dialog) {
  // The procedure fills the dialog as it would be shown: the file's path and mark, or the
  // options as they are stored (which tells where that is).
  SendDialogInit(dialog);
  const char* caption = dialog->dialog_template->caption;
  if (dialog->dialog_template->id == IDD_OPTIONS) {
    const std::string settings = ProfileFileLastRead();
    if (settings.empty()) {
      std::fprintf(stderr, "%s: no dialog can be shown, and the program's folder is unknown\n",
                   caption);
    } else {
      std::fprintf(stderr, "%s: no dialog can be shown; the options are kept in %s\n", caption,
                   settings.c_str());
    }
  } else {
    std::string line = std::string(caption) + ": " + TextOf(dialog, IDC_FILE_PATH) + " (" +
                       TextOf(dialog, IDC_BOM_TYPE) + ")";
    if (FindDialogControl(dialog, IDC_SKIP) != nullptr) {
      line +=
          ": no dialog can be shown to ask \"" + QuestionOf(*dialog) + "\", so it is left as it is";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
  return -1;
}

// A message box's caption and text, as the box would show them.
void NoDisplayMessage(const char* text, const char* caption, UINT) {
  std::fprintf(stderr, "%s\n%s", caption, text);
  std::fflush(stderr);
}

const DialogBackend kNoDisplay = {NoDisplayRun, nullptr, NoDisplayMessage};

}  // namespace

const DialogBackend& NoDisplayBackend() { return kNoDisplay; }
