#pragma once
// The error box as a GTK window of the program's own.

#include <string>

#include "gtk_calls.h"
#include "platform_api.h"

struct MessageBoxState {
  GtkWidget* window;
  GtkWidget* scroller;
  GtkWidget* label;
  GtkWidget* button;
  std::string text;
  bool done;
};

/// The work area of the monitor that a centred window will be shown on: the one under the
/// pointer, as GTK centres it.
GdkRectangle WorkArea();

/// Builds the box for box->text (UTF-8), not yet shown.
void BuildMessageBox(MessageBoxState* box, const char* caption, UINT type);

/// The backend's call: shows the box and waits until it is dismissed.
void GtkMessageBox(const char* text, const char* caption, UINT type);
