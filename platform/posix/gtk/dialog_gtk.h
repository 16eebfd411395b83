#pragma once
// The dialogs as GTK 3 windows, compiled into the executable. GTK itself is not linked: the
// system's libgtk-3.so.0 is opened with dlopen when the first dialog or box is shown
// (gtk_calls.h), so that a run that shows nothing never pays for loading some fifty libraries.

#include <string>
#include <vector>

#include "dialog_manager.h"

/// Loads GTK and starts it, once; answers the backend, or null when GTK cannot be loaded (said
/// once on standard error) or no display can be opened (said nowhere: GTK answers by its answer).
const DialogBackend* OpenGtkBackend();

/// Where a control of a shown template landed, in pixels of the window's content area.
struct ControlPlacement {
  int id;
  int box_width, box_height;          // the template's box
  int x, y, width, height;            // the place GTK gave the control
  int minimum_width, minimum_height;  // the least the control asks for at the theme's sizes
  std::string tooltip;                // empty when it has none
  int labelled_by;  // the index of the control that its accessible object is labelled by, or -1
};

/// For the layout tests: builds the template's window, shows it with the texts given (one for
/// each control; an empty list shows the template's own texts) and reads back every control's
/// placement in template order; the content area's size goes to width and height. False when
/// nothing can be shown.
bool GtkMeasureDialog(const DialogTemplate& dialog_template, const std::vector<std::string>& texts,
                      std::vector<ControlPlacement>* placements, int* width, int* height);

/// How a message box fits its monitor.
struct MessageBoxPlacement {
  int width, height;                     // the window
  int monitor_width, monitor_height;     // the work area of the monitor it is shown on
  int text_width, text_height;           // the visible part of the text
  int ok_x, ok_y, ok_width, ok_height;   // the OK button, in the window's coordinates
  bool ok_drawable;                      // OK is mapped and wholly inside the window
  bool scrolls;                          // the text is taller than its visible part
  int glyphs_wrapped, glyphs_unwrapped;  // the text's glyphs as shown and on one line
};

/// For the layout tests: shows the box for the text, measures it and closes it. False when
/// nothing can be shown.
bool GtkMeasureMessageBox(const char* text, const char* caption, MessageBoxPlacement* placement);
