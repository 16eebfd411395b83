#pragma once
// The options dialog (template IDD_OPTIONS).

#include "platform/platform.h"

/// Shows the stored options in three check boxes; Apply stores them and Esc closes without
/// storing. Ends with 0 either way.
INT_PTR CALLBACK OptionsDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
