// The dialogs as text screens on the controlling terminal.

#include "dialog_backends.h"

const DialogBackend* TerminalDialogBackend() { return nullptr; }
