#pragma once
// The terminal's backend, as the choice of backends (dialogs/) takes it.

#include "dialog_manager.h"

/// The dialogs as text screens on the controlling terminal (/dev/tty, never standard output).
/// Null when the process has no controlling terminal.
const DialogBackend* TerminalDialogBackend();
