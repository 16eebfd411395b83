#pragma once
// The dialogs' windows as GTK builds them from the template records: the same caption, size
// and controls that the Windows resources hold, at the same places.

#include <string>
#include <vector>

#include "dialog_manager.h"
#include "gtk_calls.h"

struct ShownControl {
  const DialogControlTemplate* control;
  DialogControlState* state;  // null while measuring
  ControlKind kind;
  GtkWidget* widget;
};

struct ShownDialog {
  DialogWindow* dialog;  // null while measuring
  GtkWidget* window;
  GtkWidget* fixed;
  std::vector<ShownControl> controls;
  bool updating;  // the program, not the user, is changing a control
};

/// Builds the window of a template, not yet shown. With a dialog, the controls show its state
/// and answer to the user; without one (measuring), they show the template's texts.
void BuildWindow(ShownDialog* shown, const DialogTemplate& dialog_template);

/// Shows a text (UTF-8) in a control: a label's or a button's with its shortcut, a field's as
/// its content and its tooltip.
void ShowText(ShownDialog* shown, ShownControl* control, const std::string& text);

/// The backend's calls for a dialog: run it modally, show a control's change.
INT_PTR GtkRunDialog(DialogWindow* dialog);
void GtkControlChanged(DialogWindow* dialog, DialogControlState* state);
