#pragma once
// The GTK backend lives in a module of its own (velmora-gtk.so), loaded with dlopen when the
// first dialog or box is shown: linking GTK into the program would cost every run the loading
// of some fifty libraries, also the runs that show nothing.

#include "dialog_manager.h"

/// The dialog manager's calls that the module drives, handed over when it is opened.
struct DialogManagerCalls {
  INT_PTR (*send_init)(DialogWindow* dialog);
  void (*send_command)(DialogWindow* dialog, int id);
};

/// Where a control of a shown template landed, in pixels of the window's content area.
struct ControlPlacement {
  int id;
  int box_width, box_height;          // the template's box
  int x, y, width, height;            // the place GTK gave the control
  int minimum_width, minimum_height;  // the least the control asks for at the theme's sizes
};

/// The module's entry points, looked up by these names.
constexpr char kGtkModuleName[] = "velmora-gtk.so";
constexpr char kGtkOpenSymbol[] = "VelmoraGtkOpen";
constexpr char kGtkMeasureSymbol[] = "VelmoraGtkMeasure";

/// Initialises GTK once; answers the backend, or null when no display can be opened.
typedef const DialogBackend* (*GtkOpenFunction)(const DialogManagerCalls* calls);
/// Builds the template's window, shows it, and fills up to capacity placements in template
/// order; the content area's size goes to width and height. Answers the number of controls,
/// or -1 when nothing can be shown.
typedef int (*GtkMeasureFunction)(const DialogTemplate* dialog_template,
                                  ControlPlacement* placements, int capacity, int* width,
                                  int* height);
