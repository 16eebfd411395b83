#pragma once
// The backends that show dialogs to a user, and the choice among them.

#include "dialog_manager.h"

/// Real windows through GTK 3, built into the executable, with the system's libgtk-3.so.0
/// opened by the first call, not before. Null when GTK cannot be loaded (said once on standard
/// error) or no display can be opened.
const DialogBackend* GtkDialogBackend();

/// Chooses on first use, so that a run that shows nothing never pays for a toolkit: GTK when a
/// display can be opened, else the terminal, else the backend that shows nothing.
const DialogBackend& DeferredDialogBackend();
