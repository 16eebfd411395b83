#pragma once
// The error box of the terminal dialogs.

#include "platform_api.h"

/// Shows the box on the terminal and waits until OK is pressed (Enter, Space, Esc or "O"), or
/// the terminal is gone. When the terminal cannot be opened, the text goes to standard error.
void TerminalMessageBox(const char* text, const char* caption, UINT type);
