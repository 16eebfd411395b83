#pragma once
// The backends that show dialogs to a user, and the choice among them.

#include "dialog_manager.h"

/// Real windows through GTK 3, from the module velmora-gtk.so beside the executable or in the
/// installation's module folder. Null when the module is missing or no display can be opened.
/// GTK is loaded and initialised by the first call, not before.
const DialogBackend* GtkDialogBackend();
/// The GTK module, opened once; null when it cannot be found or loaded.
void* OpenGtkModule();

/// The dialogs as text screens on the controlling terminal (/dev/tty, never standard output).
/// Null when the process has no controlling terminal.
const DialogBackend* TerminalDialogBackend();

/// Chooses on first use, so that a run that shows nothing never pays for a toolkit: GTK when a
/// display can be opened, else the terminal, else the backend that shows nothing.
const DialogBackend& DeferredDialogBackend();
